/*
 * Lists or counts the occurrences of a text with one shared search loop.
 */
#include "common/LiteralMatches.h"

namespace {

template <typename Visit>
void forEachMatch(QStringView line, QStringView text, Qt::CaseSensitivity caseSensitivity,
                  Visit visit) {
    // An empty text would be found without moving the search on, so the loop would not end.
    if (text.isEmpty())
        return;
    // Occurrences do not overlap: "aa" in "aaaa" is found at 0 and 2.
    for (qsizetype at = line.indexOf(text, 0, caseSensitivity); at >= 0;
         at = line.indexOf(text, at + text.size(), caseSensitivity))
        visit(at);
}

} // namespace

QList<qsizetype> MatchColumns(QStringView line, QStringView text,
                              Qt::CaseSensitivity caseSensitivity) {
    QList<qsizetype> columns;
    forEachMatch(line, text, caseSensitivity, [&](qsizetype column) { columns.append(column); });
    return columns;
}

qsizetype MatchCount(QStringView line, QStringView text, Qt::CaseSensitivity caseSensitivity) {
    qsizetype count = 0;
    forEachMatch(line, text, caseSensitivity, [&](qsizetype) { ++count; });
    return count;
}
