/*
 * Feeds hand-emitted relay events into a connection ledger and checks the table model, the sorting
 * proxy and the copied text built on it. The ledger takes in events as they are emitted, while the
 * model passes changes to its views only in refresh(), so the tests emit, refresh and then read.
 * Row 0 stands for the server link even before one is open, and devices follow in the order they
 * opened, which is why a device's id often serves as its row number. A second ledger, kept up to
 * date through changesSince() and apply(), is compared with the first cell by cell. Ids and times
 * are set by the tests, so the expected texts do not depend on sockets or the clock.
 */
#include "relay/ConnectionLedger.h"
#include "relay/ConnectionTexts.h"
#include "relay/RelayEvents.h"
#include "ui/ConnectionsModel.h"
#include "ui/ConnectionsSortModel.h"
#include "ui/SelectedRowsText.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <numeric>
#include <optional>

namespace {

// Event times count microseconds, so this is one second of them.
constexpr qint64 kSecond = 1000000;
// 2024-03-05 14:07:09 local time, in microseconds.
const qint64 kStart = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)).toMSecsSinceEpoch() * 1000;

ConnectionInfo device(quint64 id, quint16 port) {
    return {
        id, Leg::Device, {QStringLiteral("127.0.0.1"), 23460}, {QStringLiteral("127.0.0.1"), port}};
}

ConnectionInfo link(quint64 id) {
    return {
        id, Leg::Server, {QStringLiteral("127.0.0.1"), 40000}, {QStringLiteral("127.0.0.2"), 9000}};
}

// The relay's events, emitted by hand, and the table over them.
struct Table {
    // Reads what a view would display, through the model's own data(), and not the ledger behind
    // it.
    QString cell(int row, int column) const { return model.index(row, column).data().toString(); }
    QStringList row(int row) const {
        QStringList cells;
        for (int column = 0; column < ConnectionsModel::ColumnCount; ++column)
            cells.append(cell(row, column));
        return cells;
    }
    // Only the size of the block counts for the table, so its content is filler. FromPeer adds to
    // the In columns of the connection and ToPeer to the Out columns.
    void pass(const ConnectionInfo& connection, Direction direction, qsizetype bytes,
              qint64 timeUs) {
        emit events.blockPassed(connection, direction, QByteArray(bytes, 'x'), BlockOrigin::Relayed,
                                timeUs);
    }

    // The order of these three members matters: the ledger is built on the events and the model on
    // the ledger, and they are destroyed in reverse.
    RelayEvents events;
    ConnectionLedger ledger{events};
    ConnectionsModel model{ledger};
};

// A copy of a ledger kept up to date by its changes, as the window keeps one on its own
// thread, with a table of its own over it.
struct Follower {
    // Keeps a reference, so the source ledger has to outlive the follower; the tests declare the
    // Table first for that reason.
    explicit Follower(const LedgerState& source) : source(source) {}
    void follow() {
        // The changes are asked for from the version last seen, and only then is the new version
        // noted. Noting it first would ask for changes since the present state and lose everything
        // in between. Nothing can slip in between the two calls, as the test runs on one thread.
        copy.apply(source.changesSince(version));
        version = source.version();
        model.refresh();
    }

    const LedgerState& source;
    LedgerState copy;
    // Empty until the first follow(), when the copy has seen no version of the source yet.
    std::optional<quint64> version;
    // Declared after the copy because it is built on it.
    ConnectionsModel model{copy};
};

// Every cell of two tables, with the counts and the reply target of their ledgers.
void compareTables(const Table& table, const Follower& follower) {
    // A failing QCOMPARE returns from this helper only, not from the test that called it, so a
    // caller with more steps to run has to ask QTest::currentTestFailed() afterwards.
    QCOMPARE(follower.copy.version(), table.ledger.version());
    QCOMPARE(follower.copy.liveDeviceCount(), table.ledger.liveDeviceCount());
    QCOMPARE(follower.copy.replyTarget(), table.ledger.replyTarget());
    QCOMPARE(follower.copy.bytesFromDevices(), table.ledger.bytesFromDevices());
    QCOMPARE(follower.copy.bytesFromServer(), table.ledger.bytesFromServer());
    QCOMPARE(follower.copy.activeFaults(), table.ledger.activeFaults());
    // The row counts are compared before the cells, so that the loop below stays within both
    // tables.
    QCOMPARE(follower.model.rowCount(), table.model.rowCount());
    for (int row = 0; row < table.model.rowCount(); ++row)
        for (int column = 0; column < ConnectionsModel::ColumnCount; ++column)
            QCOMPARE(follower.model.index(row, column).data(),
                     table.model.index(row, column).data());
}

// The event names its connection, which is how the ledger can tell whose fault it is; the rule
// name and the kind are the same for every fault made here.
FaultEvent faultOn(const ConnectionInfo& connection, FaultStep step) {
    return {QStringLiteral("slow"), FaultKind::Latency, step, connection, QString()};
}

} // namespace

// The connections table over the relay's typed events, fed here by emitting the events
// directly: its rows and columns, the reply mark, the ended rows it keeps, and what it costs.
class tst_ConnectionsTable : public QObject {
    Q_OBJECT

private slots:
    void linkAndDevicesThroughTheirLives();
    // Qt Test calls a _data slot before the slot of the same name and runs that one once for each
    // row added.
    void endReasons_data();
    void endReasons();
    void keepsTheLastHundredEnded();
    void refreshCostFollowsRowsNotTraffic();
    void thousandDevicesJoinInOneInsert();
    void sortingKeepsTheLinkOnTop();
    void selectedRowsAsText();
    void aCopyFollowsByChanges_data();
    void aCopyFollowsByChanges();
    void changesCarryOnlyWhatChanged();
};

void tst_ConnectionsTable::linkAndDevicesThroughTheirLives() {
    Table table;
    const QString at = EventTimeText(kStart);
    const QString later = EventTimeText(kStart + 2 * kSecond);
    emit table.events.serviceStarted(23460, QStringLiteral("localhost"), 9000, kStart);
    emit table.events.linkAttemptStarted(QStringLiteral("localhost"), 9000, true, kStart);
    // Without this the model would still show the state of its last refresh, since emitting an
    // event reaches the ledger alone.
    table.model.refresh();
    QCOMPARE(table.model.rowCount(), 1);
    QCOMPARE(table.row(0),
             QStringList({QString(), QStringLiteral("服务器"), QStringLiteral("正在解析"),
                          QStringLiteral("localhost:9000"), QString(), QString(), QString(),
                          QString(), QString(), QString(), QString(), QStringLiteral("1 / 0"),
                          QString(), QString()}));

    // The state counts the held blocks, two here, and not the values 5 and 7 given with them.
    emit table.events.blockHeld(5, kStart);
    emit table.events.blockHeld(7, kStart);
    table.model.refresh();
    QCOMPARE(table.cell(0, ConnectionsModel::State), QStringLiteral("正在解析，2 块等待"));

    // With the link open the waiting count leaves its state. The two held blocks go out as one
    // block of 12, so the row shows 12 bytes and 1 block out.
    emit table.events.connectionOpened(link(1), kStart);
    table.pass(link(1), Direction::ToPeer, 12, kStart);
    emit table.events.connectionOpened(device(2, 5001), kStart);
    emit table.events.connectionOpened(device(3, 5002), kStart + kSecond);
    table.pass(device(2, 5001), Direction::FromPeer, 100, kStart + kSecond);
    table.pass(device(3, 5002), Direction::FromPeer, 30, kStart + kSecond);
    table.pass(device(3, 5002), Direction::FromPeer, 20, kStart + 2 * kSecond);
    table.pass(link(1), Direction::FromPeer, 40, kStart + 2 * kSecond);
    table.pass(device(2, 5001), Direction::ToPeer, 40, kStart + 2 * kSecond);
    table.model.refresh();
    QCOMPARE(table.model.rowCount(), 3);
    QCOMPARE(
        table.row(0),
        QStringList({QStringLiteral("1"), QStringLiteral("服务器"), QStringLiteral("已连接"),
                     QStringLiteral("localhost:9000"), QStringLiteral("127.0.0.2:9000"), at,
                     QStringLiteral("40"), QStringLiteral("1"), QStringLiteral("12"),
                     QStringLiteral("1"), later, QStringLiteral("1 / 0"), QString(), QString()}));
    // Device 2 opened first and so carries the reply mark, although device 3 sent more blocks and
    // was the last to send. Its 100 bytes in and 40 out are one block each, and the last activity
    // is the reply, two seconds after the start.
    QCOMPARE(table.row(1),
             QStringList({QStringLiteral("2"), QStringLiteral("设备"), QStringLiteral("▶ 接收回复"),
                          QStringLiteral("127.0.0.1:5001"), QString(), at, QStringLiteral("100"),
                          QStringLiteral("1"), QStringLiteral("40"), QStringLiteral("1"), later,
                          QString(), QString(), QString()}));
    QCOMPARE(table.cell(2, ConnectionsModel::State), QStringLiteral("已连接"));
    // Two blocks, 30 + 20 bytes.
    QCOMPARE(table.cell(2, ConnectionsModel::BytesIn), QStringLiteral("50"));
    QCOMPARE(table.cell(2, ConnectionsModel::BlocksIn), QStringLiteral("2"));
    // The marked row alone is bold. The other one returns no font at all, which leaves the view to
    // use its default.
    QVERIFY(table.model.index(1, 0).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!table.model.index(2, 0).data(Qt::FontRole).isValid());
    // 100 + 30 + 20 from the devices and 40 from the server. The 12 and 40 bytes sent toward the
    // peers are not part of either sum.
    QCOMPARE(table.ledger.bytesFromDevices(), 150);
    QCOMPARE(table.ledger.bytesFromServer(), 40);

    // The first device resets: the mark moves to the next one, the ended row stays, greyed.
    emit table.events.connectionEnded(device(2, 5001), EndReason::Reset, 10054,
                                      kStart + 2 * kSecond);
    table.model.refresh();
    QCOMPARE(table.cell(1, ConnectionsModel::State), QStringLiteral("已断开：10054 连接被重置"));
    QCOMPARE(table.cell(1, ConnectionsModel::EndedAt), later);
    QCOMPARE(table.model.index(1, 0).data(Qt::ForegroundRole).value<QColor>(),
             QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
    QCOMPARE(table.cell(2, ConnectionsModel::State), QStringLiteral("▶ 接收回复"));
    QVERIFY(!table.model.index(2, 0).data(Qt::ForegroundRole).isValid());

    // The link ends with an error: its connection joins the list as an ended row, and the
    // link's row keeps the error and counts the attempts.
    emit table.events.connectionEnded(link(1), EndReason::Error, 10053, kStart + 2 * kSecond);
    emit table.events.linkAttemptStarted(QStringLiteral("localhost"), 9000, true, kStart);
    emit table.events.linkAttemptFailed(QStringLiteral("localhost"), 9000, 10061,
                                        kStart + 2 * kSecond);
    table.model.refresh();
    QCOMPARE(table.model.rowCount(), 4);
    // The link's own row has lost the number, address, times and counters, which belonged to the
    // connection, but keeps the peer name. The attempts went from 1 to 2.
    QCOMPARE(table.row(0),
             QStringList({QString(), QStringLiteral("服务器"), QStringLiteral("未连接"),
                          QStringLiteral("localhost:9000"), QString(), QString(), QString(),
                          QString(), QString(), QString(), QString(), QStringLiteral("2 / 0"),
                          QString(), QStringLiteral("10061 拒绝连接 ") + later}));
    // The ended connection comes after the devices although its id is the lowest, and it keeps its
    // counters. The attempts stay with the link's row, so that cell is empty here.
    QCOMPARE(table.row(3),
             QStringList({QStringLiteral("1"), QStringLiteral("服务器"),
                          QStringLiteral("已断开：10053 连接中止"),
                          QStringLiteral("localhost:9000"), QStringLiteral("127.0.0.2:9000"), at,
                          QStringLiteral("40"), QStringLiteral("1"), QStringLiteral("12"),
                          QStringLiteral("1"), later, QString(), later, QString()}));
    emit table.events.linkAttemptStarted(QStringLiteral("localhost"), 9000, true, kStart);
    emit table.events.connectionOpened(link(4), kStart);
    table.model.refresh();
    // The first number counts attempts, three by now. The second stayed 0 when the link first
    // opened and becomes 1 with this second opening.
    QCOMPARE(table.cell(0, ConnectionsModel::Attempts), QStringLiteral("3 / 1"));
    QCOMPARE(table.cell(0, ConnectionsModel::Number), QStringLiteral("4"));
    // The counters start afresh with the new connection; the 40 bytes of the earlier one remain in
    // its ended row.
    QCOMPARE(table.cell(0, ConnectionsModel::BytesIn), QStringLiteral("0"));
}

void tst_ConnectionsTable::endReasons_data() {
    QTest::addColumn<EndReason>("reason");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("state");
    QTest::newRow("by the peer") << EndReason::ByPeer << 0 << QStringLiteral("已断开：对方关闭");
    QTest::newRow("reset") << EndReason::Reset << 10054
                           << QStringLiteral("已断开：10054 连接被重置");
    QTest::newRow("timed out") << EndReason::TimedOut << 10060
                               << QStringLiteral("已断开：10060 超时");
    QTest::newRow("error") << EndReason::Error << 10065
                           << QStringLiteral("已断开：10065 主机不可达");
    // A code that has no text of its own is shown as the bare number.
    QTest::newRow("unusual error") << EndReason::Error << 32 << QStringLiteral("已断开：32");
    QTest::newRow("start or stop")
        << EndReason::Dropped << 0 << QStringLiteral("已断开：启动或停止时断开");
}

void tst_ConnectionsTable::endReasons() {
    QFETCH(EndReason, reason);
    QFETCH(int, errorCode);
    QFETCH(QString, state);
    Table table;
    emit table.events.connectionOpened(device(1, 5001), kStart);
    emit table.events.connectionEnded(device(1, 5001), reason, errorCode, kStart);
    table.model.refresh();
    // The device is in row 1 because row 0 belongs to the link, though none was opened here.
    QCOMPARE(table.cell(1, ConnectionsModel::State), state);
}

// Live devices stay however old; of the ended ones, only the newest hundred.
void tst_ConnectionsTable::keepsTheLastHundredEnded() {
    Table table;
    emit table.events.connectionOpened(device(1, 5000), kStart);
    for (quint16 i = 2; i <= 151; ++i) {
        emit table.events.connectionOpened(device(i, 5000 + i), kStart);
        emit table.events.connectionEnded(device(i, 5000 + i), EndReason::ByPeer, 0, kStart);
        // A refresh halfway, with 79 ended devices and none dropped yet, gives the model rows that
        // it must later remove from the middle while it adds new ones at the end.
        if (i == 80)
            table.model.refresh();
    }
    table.model.refresh();
    // The link's row, the live device and the ended ones. Of ids 2 to 151 the last hundred are 52
    // to 151, hence the ports 5052 and 5151 below.
    QCOMPARE(table.model.rowCount(), 1 + 1 + ConnectionLedger::kKeptEnded);
    QCOMPARE(table.cell(1, ConnectionsModel::Peer), QStringLiteral("127.0.0.1:5000"));
    QCOMPARE(table.cell(1, ConnectionsModel::State), QStringLiteral("▶ 接收回复"));
    QCOMPARE(table.cell(2, ConnectionsModel::Peer), QStringLiteral("127.0.0.1:5052"));
    QCOMPARE(table.cell(table.model.rowCount() - 1, ConnectionsModel::Peer),
             QStringLiteral("127.0.0.1:5151"));
    // One less than the table's rows, because the link's row is not an entry of the ledger.
    QCOMPARE(static_cast<qsizetype>(table.ledger.entries().size()),
             1 + ConnectionLedger::kKeptEnded);
}

// A flood of blocks between two refreshes costs one change signal per run of changed rows;
// rows come and go by inserts and removals, never by a reset.
void tst_ConnectionsTable::refreshCostFollowsRowsNotTraffic() {
    Table table;
    for (quint16 i = 1; i <= 5; ++i)
        emit table.events.connectionOpened(device(i, 5000 + i), kStart);
    table.model.refresh();
    QSignalSpy changed(&table.model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&table.model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&table.model, &QAbstractItemModel::rowsRemoved);
    for (int block = 0; block < 20000; ++block) {
        table.pass(device(2, 5002), Direction::FromPeer, 10, kStart);
        table.pass(device(3, 5003), Direction::ToPeer, 10, kStart);
        table.pass(device(5, 5005), Direction::FromPeer, 10, kStart);
    }
    // 60000 blocks have passed, yet the views hear nothing until the refresh.
    QCOMPARE(changed.count(), 0);
    table.model.refresh();
    // Rows 2, 3 and 5 changed: 2 and 3 touch and share one signal, 5 gets its own. The range
    // reaches the last column, so a whole row is redrawn.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 2);
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), 3);
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>().column(), ConnectionsModel::ColumnCount - 1);
    QCOMPARE(changed.at(1).at(0).value<QModelIndex>().row(), 5);
    QCOMPARE(table.cell(2, ConnectionsModel::BytesIn), QStringLiteral("200000"));
    QCOMPARE(table.cell(3, ConnectionsModel::BlocksOut), QStringLiteral("20000"));
    // Nothing passed since the last refresh, so this one must stay silent.
    table.model.refresh();
    QCOMPARE(changed.count(), 2);

    // Changes scattered over many rows come as one range.
    for (quint16 i = 6; i <= 200; ++i)
        emit table.events.connectionOpened(device(i, 5000 + i), kStart);
    table.model.refresh();
    // Drops the signals so far, so that only those of the next refresh are counted.
    changed.clear();
    for (quint16 i = 2; i <= 200; i += 2)
        table.pass(device(i, 5000 + i), Direction::FromPeer, 1, kStart);
    table.model.refresh();
    // A hundred separate rows, each with an unchanged one between, would make a hundred runs; one
    // signal for rows 2 to 200 stands for them all.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 2);
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), 200);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(removed.count(), 0);
}

void tst_ConnectionsTable::thousandDevicesJoinInOneInsert() {
    Table table;
    QSignalSpy inserted(&table.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&table.model, &QAbstractItemModel::rowsRemoved);
    for (quint64 i = 1; i <= 1000; ++i)
        emit table.events.connectionOpened(device(i, static_cast<quint16>(10000 + i)), kStart);
    table.model.refresh();
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(table.model.rowCount(), 1001);
    QCOMPARE(table.ledger.liveDeviceCount(), 1000);
    QCOMPARE(table.cell(1, ConnectionsModel::State), QStringLiteral("▶ 接收回复"));
    // All leave at once: the hundred newest ended stay, the rest go in one removal.
    for (quint64 i = 1; i <= 1000; ++i)
        emit table.events.connectionEnded(device(i, static_cast<quint16>(10000 + i)),
                                          EndReason::Dropped, 0, kStart);
    table.model.refresh();
    QCOMPARE(removed.count(), 1);
    QCOMPARE(table.model.rowCount(), 1 + ConnectionLedger::kKeptEnded);
    // Ids 1 to 900 are gone, so the oldest ended device still shown is 901.
    QCOMPARE(table.cell(1, ConnectionsModel::Number), QStringLiteral("901"));
    // Zero stands for no reply target, as no device is live.
    QCOMPARE(table.ledger.replyTarget(), quint64{0});
}

void tst_ConnectionsTable::sortingKeepsTheLinkOnTop() {
    Table table;
    emit table.events.connectionOpened(link(1), kStart);
    for (quint16 i = 2; i <= 4; ++i) {
        emit table.events.connectionOpened(device(i, 5000 + i), kStart);
        // The sizes are 300, 100 and 200 for ids 2, 3 and 4, an order that is sorted neither way,
        // so a sort that does nothing fails.
        table.pass(device(i, 5000 + i), Direction::FromPeer, qsizetype{i % 3 + 1} * 100, kStart);
    }
    table.model.refresh();
    ConnectionsSortModel sorted;
    sorted.setSourceModel(&table.model);
    const auto column = [&](int column) {
        QStringList cells;
        for (int row = 0; row < sorted.rowCount(); ++row)
            cells.append(sorted.index(row, column).data().toString());
        return cells;
    };
    sorted.sort(ConnectionsModel::BytesIn, Qt::AscendingOrder);
    QCOMPARE(column(ConnectionsModel::BytesIn),
             QStringList({QStringLiteral("0"), QStringLiteral("100"), QStringLiteral("200"),
                          QStringLiteral("300")}));
    QCOMPARE(column(ConnectionsModel::Kind).constFirst(), QStringLiteral("服务器"));
    sorted.sort(ConnectionsModel::BytesIn, Qt::DescendingOrder);
    // The link's 0 is the smallest value and would come last in this order if its row were sorted
    // with the others.
    QCOMPARE(column(ConnectionsModel::BytesIn),
             QStringList({QStringLiteral("0"), QStringLiteral("300"), QStringLiteral("200"),
                          QStringLiteral("100")}));
    // Numbers sort as numbers, not as text.
    for (quint16 i = 5; i <= 10; ++i)
        emit table.events.connectionOpened(device(i, 5000 + i), kStart);
    table.model.refresh();
    sorted.sort(ConnectionsModel::Number, Qt::DescendingOrder);
    // After the link's 1, as text 9 would come before 10.
    QCOMPARE(column(ConnectionsModel::Number).mid(0, 3),
             QStringList({QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("9")}));
}

void tst_ConnectionsTable::selectedRowsAsText() {
    Table table;
    emit table.events.connectionOpened(device(7, 5007), kStart);
    emit table.events.connectionOpened(device(8, 5008), kStart);
    table.model.refresh();
    QTableView view;
    view.setModel(&table.model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With nothing selected not even the heading line is produced.
    QCOMPARE(SelectedRowsText(view), QString());
    // Hidden columns are left out of the text, which leaves the four up to the peer.
    for (int column = ConnectionsModel::Address; column < ConnectionsModel::ColumnCount; ++column)
        view.setColumnHidden(column, true);
    // Row 2 is selected before row 1, yet the text lists them in table order. The second call uses
    // Select without Clear and so adds to the selection.
    view.selectRow(2);
    view.selectionModel()->select(table.model.index(1, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(SelectedRowsText(view), QStringLiteral("编号\t类别\t状态\t对端\n"
                                                    "7\t设备\t▶ 接收回复\t127.0.0.1:5007\n"
                                                    "8\t设备\t已连接\t127.0.0.1:5008\n"));
}

void tst_ConnectionsTable::aCopyFollowsByChanges_data() {
    QTest::addColumn<int>("eventsPerFollow");
    QTest::newRow("after every event") << 1;
    QTest::newRow("every 37 events") << 37;
    // The test counts 12302 steps in all, so this pace is never reached: the copy follows only at
    // the two explicit calls, before each comparison.
    QTest::newRow("every 3000 events") << 3000;
    // More entries leave between two looks than the ledger remembers.
    QTest::newRow("once at the end") << 1000000;
}

// A copy brought up to date by changes, at whatever pace, shows exactly what the ledger shows:
// through a link's life, devices that join, pass blocks, carry faults and end out of order, the
// ended that leave, and a burst of devices that come and go.
void tst_ConnectionsTable::aCopyFollowsByChanges() {
    QFETCH(int, eventsPerFollow);
    Table table;
    Follower follower(table.ledger);
    int events = 0;
    // Counts a step and, at every eventsPerFollow-th one, brings both tables up to date, so the
    // two models refresh at the same pace.
    const auto happened = [&] {
        if (++events % eventsPerFollow != 0)
            return;
        follower.follow();
        table.model.refresh();
    };
    emit table.events.serviceStarted(23460, QStringLiteral("localhost"), 9000, kStart);
    emit table.events.linkAttemptStarted(QStringLiteral("localhost"), 9000, false, kStart);
    emit table.events.connectionOpened(link(1), kStart);
    happened();
    quint32 draw = 7;
    // A small generator with a fixed seed, so a failing run can be repeated exactly. The product
    // wraps at 32 bits, and the low eight bits are shifted away because they repeat after short
    // periods. The result lies in 0 to below - 1, and below must not be zero.
    const auto next = [&draw](quint32 below) {
        draw = draw * 1103515245 + 12345;
        return (draw >> 8) % below;
    };
    for (quint64 i = 1; i <= 300; ++i) {
        emit table.events.connectionOpened(device(i, static_cast<quint16>(10000 + i)), kStart);
        happened();
    }
    std::vector<quint64> live(300);
    std::iota(live.begin(), live.end(), 1);
    // One step in eight on average ends a device, so about 250 of the 300 leave. A longer loop
    // needs more devices, as next() cannot draw from an empty list.
    for (int step = 0; step < 2000; ++step) {
        const quint64 id = live.at(next(static_cast<quint32>(live.size())));
        const ConnectionInfo connection = device(id, static_cast<quint16>(10000 + id));
        switch (next(8)) {
        case 0:
            emit table.events.connectionEnded(connection, EndReason::ByPeer, 0, kStart + step);
            live.erase(std::find(live.begin(), live.end(), id));
            break;
        case 1:
            emit table.events.faultActed(faultOn(connection, FaultStep::Started), kStart);
            // The number of active faults is set on the ledger directly, beside the event, so that
            // the copy has that count to follow too.
            table.ledger.setActiveFaults(1);
            break;
        case 2:
            table.pass(link(1), Direction::FromPeer, 5, kStart + step);
            break;
        default:
            // One to 100 bytes, so no block is empty. Five of the eight draws end here.
            table.pass(connection, Direction::FromPeer, next(100) + 1, kStart + step);
        }
        happened();
    }
    // The last steps may not have been followed yet: at a pace of 37, the 2301 steps so far leave
    // 7 over.
    follower.follow();
    table.model.refresh();
    compareTables(table, follower);
    if (QTest::currentTestFailed())
        return;
    emit table.events.connectionEnded(link(1), EndReason::ByPeer, 0, kStart);
    happened();
    // All 5000 open before the first one ends, and only 5900 to 5999 are kept. At the slowest pace
    // the other 4900 come and go without the copy ever seeing them.
    for (quint64 i = 1000; i < 6000; ++i) {
        emit table.events.connectionOpened(device(i, static_cast<quint16>(10000 + i)), kStart);
        happened();
    }
    for (quint64 i = 1000; i < 6000; ++i) {
        emit table.events.connectionEnded(device(i, static_cast<quint16>(10000 + i)),
                                          EndReason::Dropped, 0, kStart);
        happened();
    }
    follower.follow();
    table.model.refresh();
    compareTables(table, follower);
    QCOMPARE(follower.copy.entries().size(), table.ledger.entries().size());
}

// With ten thousand idle devices, a busy one costs one entry in the changes and one row in
// the table's change signals.
void tst_ConnectionsTable::changesCarryOnlyWhatChanged() {
    Table table;
    Follower follower(table.ledger);
    for (quint64 i = 1; i <= 10000; ++i)
        emit table.events.connectionOpened(device(i, static_cast<quint16>(10000 + i)), kStart);
    follower.follow();
    // The spies start after the first follow, so the arrival of the ten thousand rows is not
    // counted.
    QSignalSpy changed(&follower.model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&follower.model, &QAbstractItemModel::rowsRemoved);
    for (int block = 0; block < 100; ++block)
        table.pass(device(4321, 14321), Direction::FromPeer, 10, kStart);
    // Device 1 holds the reply mark and is left alone; ending it would move the mark and change
    // one more row.
    emit table.events.connectionEnded(device(9000, 19000), EndReason::ByPeer, 0, kStart);

    // Asking does not use the changes up: follow() below asks again from the same version and gets
    // them too.
    const LedgerChanges changes = table.ledger.changesSince(follower.version);
    QVERIFY(!changes.whole);
    // Device 4321 with its hundred blocks counts once, and device 9000 is the other. Nothing has
    // left, since a single ended device is far below the number kept.
    QCOMPARE(changes.entries.size(), std::size_t{2});
    QVERIFY(changes.left.empty());
    follower.follow();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 4321);
    // The ended device keeps its place among the live ones, so its row is still its id.
    QCOMPARE(changed.at(1).at(1).value<QModelIndex>().row(), 9000);
    QCOMPARE(follower.model.index(4321, ConnectionsModel::BytesIn).data().toString(),
             QStringLiteral("1000"));
    QCOMPARE(removed.count(), 0);
    QCOMPARE(follower.copy.liveDeviceCount(), 9999);
}

// Not the guiless main used for tests without windows: the table view needs a QApplication, and
// the greyed rows are compared with its palette.
QTEST_MAIN(tst_ConnectionsTable)
#include "tst_connectionstable.moc"
