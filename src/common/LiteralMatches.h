#pragma once

#include <QList>
#include <QStringView>

// Where a text occurs in one line, taken literally (no pattern characters): the start columns
// of its occurrences from left to right, each search going on after the previous occurrence's
// end. An empty text occurs nowhere.
QList<qsizetype> MatchColumns(QStringView line, QStringView text,
                              Qt::CaseSensitivity caseSensitivity);

// The number of those occurrences, without building the list.
qsizetype MatchCount(QStringView line, QStringView text, Qt::CaseSensitivity caseSensitivity);
