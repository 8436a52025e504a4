#pragma once

#include <QSortFilterProxyModel>

// Sorts the connections table by the column the user chose, keeping the link's row on top
// whichever way the order goes.
class ConnectionsSortModel final : public QSortFilterProxyModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionsSortModel)

public:
    explicit ConnectionsSortModel(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
