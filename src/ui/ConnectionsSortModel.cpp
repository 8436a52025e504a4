/*
 * Compares source rows by their sort values, with row 0 exempt from the order.
 */
#include "ui/ConnectionsSortModel.h"

#include "ui/ConnectionsModel.h"

ConnectionsSortModel::ConnectionsSortModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(ConnectionsModel::kSortRole);
    setSortLocaleAware(true);
}

bool ConnectionsSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // A descending sort asks the same question and reverses the answer.
    const bool ascending = sortOrder() == Qt::AscendingOrder;
    // Ascending, the link is less than the others; descending, Qt swaps the arguments, so it must
    // count as greater.
    if (left.row() == 0)
        return ascending;
    if (right.row() == 0)
        return !ascending;
    return QSortFilterProxyModel::lessThan(left, right);
}
