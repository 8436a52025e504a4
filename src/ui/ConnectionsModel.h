#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <vector>

class LedgerState;
struct ConnectionRecord;
struct LinkStatus;

// The connections window's table over the ledger: the link's row first, then one row per
// entry of the ledger, in the order they joined it. The model never hears of single events:
// while it is live, a timer brings it up to the ledger a few times a second, inserting and
// removing rows and reporting changed rows as ranges, so its cost follows the refresh rate
// and the rows that changed, never the traffic or the rows that stay as they were.
class ConnectionsModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionsModel)

public:
    enum Column {
        Number,
        Kind,
        State,
        Peer,
        Address,
        Since,
        BytesIn,
        BlocksIn,
        BytesOut,
        BlocksOut,
        LastActivity,
        Attempts,
        EndedAt,
        LastError,
        ColumnCount
    };
    // What a column sorts by: numbers and times as numbers, the rest as text.
    static constexpr int kSortRole = Qt::UserRole;
    // The ledger's entry number of a row; 0 for the link's row.
    static constexpr int kEntryRole = Qt::UserRole + 1;
    static constexpr int kRefreshIntervalMs = 250;

    explicit ConnectionsModel(const LedgerState& ledger, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Refreshes now, then on the timer while live (while a view shows the table).
    void setLive(bool live);
    // Brings the rows up to the ledger.
    void refresh();

private:
    QVariant linkData(const LinkStatus& link, int column, int role) const;
    QVariant entryData(quint64 number, const ConnectionRecord& record, int column, int role) const;
    std::vector<qsizetype> rowsOf(const std::vector<quint64>& numbers) const;
    std::vector<qsizetype> rowsLeft() const;
    std::vector<qsizetype> rowsChanged() const;
    void dropRows(const std::vector<qsizetype>& positions);
    void reportRows(const std::vector<qsizetype>& positions);
    void appendJoinedRows();

    const LedgerState& m_ledger;
    // Entry numbers of the rows after the link's, ascending.
    std::vector<quint64> m_rows;
    quint64 m_lastNumber = 0;
    quint64 m_shownVersion = 0;
    QTimer m_timer;
};
