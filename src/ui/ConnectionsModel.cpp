/*
 * Keeps a table in step with the ledger by comparing version numbers instead of listening for
 * events. The rows hold only entry numbers; data() looks the record up in the ledger at each call,
 * so a repainted cell shows the current values. Row 0 is the link, so position p in m_rows is
 * table row p + 1. A refresh drops the rows of entries that left, reports changed rows, appends
 * new ones and only then takes over the ledger's version. The ledger is held by reference and must
 * outlive the model.
 */
#include "ui/ConnectionsModel.h"

#include "relay/ConnectionLedger.h"
#include "relay/ConnectionTexts.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

namespace {

// Beyond this many separate ranges in one refresh, one range covers them all: the signals
// stay few when changes are scattered over a long table.
constexpr int kMaxChangedRanges = 32;

bool isCount(int column) {
    return column == ConnectionsModel::Number || column == ConnectionsModel::BytesIn ||
           column == ConnectionsModel::BlocksIn || column == ConnectionsModel::BytesOut ||
           column == ConnectionsModel::BlocksOut;
}

// Empty only when both parts are unset: a host with port 0 still shows as host:0.
QString targetText(const QString& target, qint32 port) {
    return target.isEmpty() && port == 0 ? QString()
                                         : target + QLatin1Char(':') + QString::number(port);
}

// A time of 0 stands for "not yet" and shows as an empty cell, though it still sorts as 0.
QString timeText(qint64 timeUs) {
    return timeUs == 0 ? QString() : EventTimeText(timeUs);
}

// The display text of a number or time, and the value a column sorts by.
QVariant shown(int role, const QString& text, const QVariant& sortValue) {
    // Sorting by the raw value puts 9 before 10; as text, "10" would come first.
    return role == ConnectionsModel::kSortRole ? sortValue : QVariant(text);
}

QVariant count(int role, qint64 value) {
    return shown(role, QString::number(value), value);
}

QVariant time(int role, qint64 timeUs) {
    return shown(role, timeText(timeUs), timeUs);
}

// A connection that faults act on is tinted and says so in its state.
QVariant faultMark(const ConnectionRecord& record) {
    // The tint goes once the connection has ended, even if its fault count stays above 0.
    return record.faults > 0 && !record.ended ? QVariant(QColor(255, 220, 220)) : QVariant();
}

QString faultText(const ConnectionRecord& record) {
    return record.faults > 0 && !record.ended ? QStringLiteral(" · 故障 %1").arg(record.faults)
                                              : QString();
}

QVariant text(const QString& value) {
    return value;
}

} // namespace

ConnectionsModel::ConnectionsModel(const LedgerState& ledger, QObject* parent)
    : QAbstractTableModel(parent), m_ledger(ledger) {
    m_timer.setInterval(kRefreshIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ConnectionsModel::refresh);
    // Fills the rows at once; the timer does not run until setLive(true).
    refresh();
}

int ConnectionsModel::rowCount(const QModelIndex& parent) const {
    // The extra row is the link's, present even when the ledger has no entries. Cells have no
    // children, so a valid parent yields 0, as Qt expects of a flat table.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size()) + 1;
}

int ConnectionsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ConnectionsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    // Answered before the rows are told apart, so the link's counters line up with those of the
    // entries.
    if (role == Qt::TextAlignmentRole)
        return isCount(index.column()) ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    if (index.row() == 0)
        return role == kEntryRole ? QVariant(quint64{0})
                                  : linkData(m_ledger.link(), index.column(), role);
    // Table row 1 is m_rows[0].
    const quint64 number = m_rows.at(static_cast<std::size_t>(index.row() - 1));
    if (role == kEntryRole)
        return number;
    // An entry that left the ledger since the last refresh shows nothing until its row goes.
    const ConnectionRecord* record = m_ledger.entry(number);
    return record ? entryData(number, *record, index.column(), role) : QVariant();
}

QVariant ConnectionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Number:
        return QStringLiteral("编号");
    case Kind:
        return QStringLiteral("类别");
    case State:
        return QStringLiteral("状态");
    case Peer:
        return QStringLiteral("对端");
    case Address:
        return QStringLiteral("解析地址");
    case Since:
        return QStringLiteral("连接时间");
    case BytesIn:
        return QStringLiteral("收到字节");
    case BlocksIn:
        return QStringLiteral("收到块");
    case BytesOut:
        return QStringLiteral("发出字节");
    case BlocksOut:
        return QStringLiteral("发出块");
    case LastActivity:
        return QStringLiteral("最后活动");
    case Attempts:
        return QStringLiteral("尝试/重连");
    case EndedAt:
        return QStringLiteral("结束时间");
    case LastError:
        return QStringLiteral("最后错误");
    default:
        return {};
    }
}

QVariant ConnectionsModel::linkData(const LinkStatus& link, int column, int role) const {
    // Null while the link has no connection; the link's row then shows only what the link itself
    // knows.
    const ConnectionRecord* connection = link.connection ? &*link.connection : nullptr;
    if (role == Qt::BackgroundRole)
        return connection ? faultMark(*connection) : QVariant();
    if (role != Qt::DisplayRole && role != kSortRole)
        return {};
    switch (column) {
    case Kind:
        return text(QStringLiteral("服务器"));
    case State:
        return text(LinkStateText(link) + (connection ? faultText(*connection) : QString()));
    case Peer:
        return text(targetText(link.target, link.targetPort));
    case Attempts:
        // Shows both numbers, such as "3 / 1", but sorts by the attempts alone.
        return shown(role, QStringLiteral("%1 / %2").arg(link.attempts).arg(link.reconnects()),
                     link.attempts);
    case LastError:
        // Error code 0 means no error so far. The sort value is the time of the error, not its
        // code.
        return link.lastErrorCode == 0
                   ? QVariant()
                   : shown(role,
                           ErrorCodeText(link.lastErrorCode) + QLatin1Char(' ') +
                               EventTimeText(link.lastErrorUs),
                           link.lastErrorUs);
    default:
        // The columns handled above need no connection; those below read it and stay empty without
        // one.
        break;
    }
    if (!connection)
        return {};
    switch (column) {
    case Number:
        return count(role, static_cast<qint64>(connection->id));
    case Address:
        return text(PeerAddressText(connection->remote));
    case Since:
        return time(role, connection->openedUs);
    case BytesIn:
        return count(role, connection->fromPeer.bytes);
    case BlocksIn:
        return count(role, connection->fromPeer.blocks);
    case BytesOut:
        return count(role, connection->toPeer.bytes);
    case BlocksOut:
        return count(role, connection->toPeer.blocks);
    case LastActivity:
        return time(role, connection->lastActivityUs);
    default:
        return {};
    }
}

QVariant ConnectionsModel::entryData(quint64 number, const ConnectionRecord& record, int column,
                                     int role) const {
    if (role == Qt::ForegroundRole)
        return record.ended
                   ? QVariant(QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text))
                   : QVariant();
    if (role == Qt::BackgroundRole)
        return faultMark(record);
    // An ended entry is not marked, even if the ledger still names it as the reply target.
    const bool repliesHere = !record.ended && number == m_ledger.replyTarget();
    if (role == Qt::FontRole && repliesHere) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (role != Qt::DisplayRole && role != kSortRole)
        return {};
    const bool link = record.leg == Leg::Server;
    switch (column) {
    case Number:
        // The number shown is the connection's id, while the number parameter is the ledger's key
        // for the entry; look records up by the key, not by what this column shows.
        return count(role, static_cast<qint64>(record.id));
    case Kind:
        return text(link ? QStringLiteral("服务器") : QStringLiteral("设备"));
    case State:
        if (record.ended)
            return text(QStringLiteral("已断开：") +
                        EndReasonText(record.endReason, record.errorCode));
        return text((repliesHere ? QStringLiteral("▶ 接收回复") : QStringLiteral("已连接")) +
                    faultText(record));
    case Peer:
        // A server connection shows the configured target here and its resolved address in the
        // next column. A device has only its address, which goes here and leaves the next column
        // empty.
        return text(link ? targetText(record.target, record.targetPort)
                         : PeerAddressText(record.remote));
    case Address:
        return link ? text(PeerAddressText(record.remote)) : QVariant();
    case Since:
        return time(role, record.openedUs);
    case BytesIn:
        return count(role, record.fromPeer.bytes);
    case BlocksIn:
        return count(role, record.fromPeer.blocks);
    case BytesOut:
        return count(role, record.toPeer.bytes);
    case BlocksOut:
        return count(role, record.toPeer.blocks);
    case LastActivity:
        return time(role, record.lastActivityUs);
    case EndedAt:
        return record.ended ? time(role, record.endedUs) : QVariant();
    default:
        return {};
    }
}

void ConnectionsModel::setLive(bool live) {
    if (live) {
        refresh();
        m_timer.start();
    } else {
        // The rows stay as they are; the next setLive(true) catches up on whatever the ledger did
        // meanwhile.
        m_timer.stop();
    }
}

void ConnectionsModel::refresh() {
    // Most of the cost of a quiet tick ends here: equal versions mean nothing to compare.
    if (m_ledger.version() == m_shownVersion)
        return;
    // What changed costs what changed; a model that fell behind the ledger's log of entries that
    // left compares every row once.
    if (const auto left = m_ledger.leftSince(m_shownVersion)) {
        // Drop before looking up changed rows, because removal shifts positions. With m_rows {4,
        // 7, 9}, entry 7 leaving and entry 9 changing, 9 is at position 1 by the time it is
        // reported, not 2.
        dropRows(rowsOf(*left));
        reportRows(rowsOf(m_ledger.changedSince(m_shownVersion)));
    } else {
        dropRows(rowsLeft());
        reportRows(rowsChanged());
    }
    // Last, so new rows are announced by their insertion alone. Changed entries that have no row
    // yet were skipped by rowsOf.
    appendJoinedRows();
    // The steps above compare against the old version, so it must not move before they are done.
    m_shownVersion = m_ledger.version();
}

// Positions in m_rows of the entries that have rows, in ascending order.
std::vector<qsizetype> ConnectionsModel::rowsOf(const std::vector<quint64>& numbers) const {
    std::vector<qsizetype> positions;
    for (const quint64 number : numbers) {
        // The binary search relies on m_rows being ascending. Numbers without a row are skipped,
        // such as an entry that joined and left between two refreshes.
        const auto found = std::lower_bound(m_rows.begin(), m_rows.end(), number);
        if (found != m_rows.end() && *found == number)
            positions.push_back(found - m_rows.begin());
    }
    // The numbers may come in another order than the rows, and both dropRows and reportRows need
    // ascending positions to find runs.
    std::sort(positions.begin(), positions.end());
    return positions;
}

// The slow counterpart of rowsOf for departed entries: one ledger lookup per row, already in
// ascending order.
std::vector<qsizetype> ConnectionsModel::rowsLeft() const {
    std::vector<qsizetype> positions;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (!m_ledger.entry(m_rows[i]))
            positions.push_back(static_cast<qsizetype>(i));
    return positions;
}

std::vector<qsizetype> ConnectionsModel::rowsChanged() const {
    std::vector<qsizetype> positions;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const ConnectionRecord* record = m_ledger.entry(m_rows[i]);
        // A record carries the ledger version of its last change, so a version above the shown one
        // means the row is out of date.
        if (record && record->version > m_shownVersion)
            positions.push_back(static_cast<qsizetype>(i));
    }
    return positions;
}

// Removes the rows at these positions of m_rows (ascending) in runs, from the last run back.
void ConnectionsModel::dropRows(const std::vector<qsizetype>& positions) {
    // Going from the back keeps the positions still to come valid. Positions {1, 2, 5} remove
    // table row 6 first, then rows 2 to 3 in one step.
    auto next = positions.rbegin();
    while (next != positions.rend()) {
        const qsizetype last = *next;
        qsizetype first = last;
        while (++next != positions.rend() && *next == first - 1)
            first = *next;
        beginRemoveRows(QModelIndex(), static_cast<int>(first + 1), static_cast<int>(last + 1));
        // The erase must stay between beginRemoveRows and endRemoveRows, or views and the sorting
        // proxy lose track of their indexes.
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
    }
}

// Reports the link's row when it changed and the entries' rows at these positions of m_rows
// (ascending), joined into ranges.
void ConnectionsModel::reportRows(const std::vector<qsizetype>& positions) {
    std::vector<std::pair<int, int>> ranges;
    // Extends the last range when the row follows it directly, else opens a new one. A changed
    // link with positions {0, 1, 4} gives rows 0, 1, 2 and 5, hence the ranges 0-2 and 5-5.
    const auto changed = [&](int row) {
        if (!ranges.empty() && ranges.back().second == row - 1)
            ranges.back().second = row;
        else
            ranges.emplace_back(row, row);
    };
    // The link goes first to keep the rows ascending, which the joining and the covering range
    // below depend on.
    if (m_ledger.link().version > m_shownVersion)
        changed(0);
    for (const qsizetype position : positions)
        changed(static_cast<int>(position) + 1);
    // The covering range also takes in unchanged rows between the first and last change; views
    // merely read those again.
    if (static_cast<int>(ranges.size()) > kMaxChangedRanges)
        ranges = {{ranges.front().first, ranges.back().second}};
    for (const auto& [first, last] : ranges)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

void ConnectionsModel::appendJoinedRows() {
    const auto& entries = m_ledger.entries();
    // Entries are keyed in ascending order, so everything past the last number taken is new. The
    // number has a field of its own because m_rows may have lost its last row, or all of them, by
    // now.
    auto joined = entries.upper_bound(m_lastNumber);
    const auto count = static_cast<int>(std::distance(joined, entries.end()));
    // Qt does not accept an insertion whose last row comes before its first.
    if (count == 0)
        return;
    // Read before the insertion, the row count is the index of the first new row: two entries plus
    // the link give 3.
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + count - 1);
    for (; joined != entries.end(); ++joined)
        m_rows.push_back(joined->first);
    m_lastNumber = m_rows.back();
    endInsertRows();
}
