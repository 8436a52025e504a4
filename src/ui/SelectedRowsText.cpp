/*
 * Turns a table view's selection into tab-separated text. The visible columns are listed once, and
 * a shared lambda then builds each line from a function that reads one cell, so the header and the
 * rows cannot differ in columns or separators.
 */
#include "ui/SelectedRowsText.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <algorithm>

QString SelectedRowsText(const QTableView& table) {
    const QAbstractItemModel* model = table.model();
    if (!model || !table.selectionModel())
        return {};
    QModelIndexList rows = table.selectionModel()->selectedRows();
    if (rows.isEmpty())
        return {};
    // selectedRows() promises no order: rows 7, 2, 5 must become 2, 5, 7.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    const QHeaderView& header = *table.horizontalHeader();
    QList<int> columns;
    // With three columns shown as 2, 0, 1 and column 0 hidden, the list becomes 2, 1.
    for (int visual = 0; visual < header.count(); ++visual) {
        const int logical = header.logicalIndex(visual);
        if (!table.isColumnHidden(logical))
            columns.append(logical);
    }
    const auto line = [&](const auto& cell) {
        QStringList cells;
        for (int column : columns)
            cells.append(cell(column));
        return cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    };
    QString text = line([&](int column) {
        return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    });
    for (const QModelIndex& row : rows)
        text += line([&](int column) {
            return model->index(row.row(), column).data(Qt::DisplayRole).toString();
        });
    return text;
}
