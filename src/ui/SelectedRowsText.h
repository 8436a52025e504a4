#pragma once

#include <QString>

class QTableView;

// The selected rows of a table as text: the header line, then one line per row in the order
// shown, cells in the columns' shown order separated by tabs, each line ended by a line break.
// Empty when nothing is selected.
QString SelectedRowsText(const QTableView& table);
