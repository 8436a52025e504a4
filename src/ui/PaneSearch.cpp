/*
 * Reads the pane's lines in slices run by a timer and answers queries from the matches found so
 * far. A restart resets the state, each slice moves m_nextLine on and appends to m_lines, and
 * lines the pane drops are trimmed from the front. So m_lines stays sorted by line number, as the
 * binary search behind the queries needs, and m_matchCount stays the sum of its counts. Line
 * numbers keep their meaning when earlier lines leave; blockOf() turns them into the document's
 * block numbers.
 */
#include "ui/PaneSearch.h"

#include "common/LiteralMatches.h"
#include "ui/LogPane.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <algorithm>

PaneSearch::PaneSearch(LogPane& pane, QObject* parent) : QObject(parent), m_pane(pane) {
    // One slice runs per timeout, and the event loop handles what waits before the next; the slice
    // starts the timer again itself while lines are left.
    m_sliceTimer.setSingleShot(true);
    m_sliceTimer.setInterval(0);
    connect(&m_sliceTimer, &QTimer::timeout, this, &PaneSearch::searchSlice);
    connect(&pane, &LogPane::linesAppended, this, &PaneSearch::resume);
    connect(&pane, &LogPane::linesDropped, this, &PaneSearch::dropLeftLines);
    connect(&pane, &LogPane::linesEdited, this, &PaneSearch::restart);
}

void PaneSearch::setText(const QString& text, Qt::CaseSensitivity caseSensitivity) {
    m_text = text;
    m_caseSensitivity = caseSensitivity;
    restart();
}

void PaneSearch::restart() {
    m_lines.clear();
    m_matchCount = 0;
    m_nextLine = m_pane.firstLineNumber();
    // An empty text is complete at once: the timer stays stopped and reachedEnd() is not emitted.
    m_complete = m_text.isEmpty();
    m_sliceTimer.stop();
    if (!m_complete)
        m_sliceTimer.start();
    emit matchesChanged();
}

// m_nextLine still stands after the last line searched, so only new lines are read. A timer
// already running will reach them anyway.
void PaneSearch::resume() {
    if (!m_text.isEmpty() && !m_sliceTimer.isActive())
        m_sliceTimer.start();
}

void PaneSearch::searchSlice() {
    const qint64 firstLine = m_pane.firstLineNumber();
    // Lines may have been dropped before they were searched: with m_nextLine at 100 and a pane
    // that now starts at 150, the search goes on at 150. Otherwise blockOf() would find no block
    // and the search would pass for complete.
    m_nextLine = qMax(m_nextLine, firstLine);
    QTextBlock block = blockOf(m_nextLine);
    QElapsedTimer time;
    time.start();
    qsizetype chars = 0;
    int lines = 0;
    bool found = false;
    // The limits are tested between lines, so a single long line is read whole even if it overruns
    // them.
    for (; block.isValid() && chars < kSliceChars && lines < kSliceLines &&
           !time.hasExpired(kSliceMs);
         block = block.next()) {
        const QString line = block.text();
        const qsizetype count = MatchCount(line, m_text, m_caseSensitivity);
        if (count > 0) {
            m_lines.push_back({m_nextLine, count});
            m_matchCount += count;
            found = true;
        }
        chars += line.size() + 1;
        ++lines;
        ++m_nextLine;
    }
    if (found)
        emit matchesChanged();
    // A valid block means a limit ended the loop, not the end of the pane.
    if (block.isValid()) {
        m_sliceTimer.start();
        return;
    }
    m_complete = true;
    emit reachedEnd();
}

void PaneSearch::dropLeftLines() {
    const qint64 firstLine = m_pane.firstLineNumber();
    bool dropped = false;
    while (!m_lines.empty() && m_lines.front().line < firstLine) {
        m_matchCount -= m_lines.front().count;
        m_lines.pop_front();
        dropped = true;
    }
    if (dropped)
        emit matchesChanged();
}

QTextBlock PaneSearch::blockOf(qint64 line) const {
    return m_pane.document()->findBlockByNumber(static_cast<int>(line - m_pane.firstLineNumber()));
}

QList<qsizetype> PaneSearch::columnsOf(qint64 line) const {
    const QTextBlock block = blockOf(line);
    return block.isValid() ? MatchColumns(block.text(), m_text, m_caseSensitivity)
                           : QList<qsizetype>();
}

std::deque<PaneSearch::LineMatches>::const_iterator PaneSearch::firstAtOrAfter(qint64 line) const {
    return std::lower_bound(
        m_lines.cbegin(), m_lines.cend(), line,
        [](const LineMatches& entry, qint64 wanted) { return entry.line < wanted; });
}

std::optional<PaneMatch> PaneSearch::nextFrom(PaneMatch place) const {
    auto entry = firstAtOrAfter(place.line);
    if (entry != m_lines.cend() && entry->line == place.line) {
        for (const qsizetype column : columnsOf(place.line)) {
            if (column >= place.column)
                return PaneMatch{place.line, column};
        }
        ++entry;
    }
    // From the line after the place to the end, then from the top.
    for (qsizetype passed = 0; passed < static_cast<qsizetype>(m_lines.size()); ++passed) {
        // The loop takes as many steps as there are entries, so it ends, and the place's own line
        // comes last, for its matches before the place.
        if (entry == m_lines.cend())
            entry = m_lines.cbegin();
        const QList<qsizetype> columns = columnsOf(entry->line);
        if (!columns.isEmpty())
            return PaneMatch{entry->line, columns.constFirst()};
        ++entry;
    }
    return std::nullopt;
}

std::optional<PaneMatch> PaneSearch::previousBefore(PaneMatch place) const {
    auto entry = firstAtOrAfter(place.line);
    if (entry != m_lines.cend() && entry->line == place.line) {
        const QList<qsizetype> columns = columnsOf(place.line);
        for (auto column = columns.crbegin(); column != columns.crend(); ++column) {
            if (*column < place.column)
                return PaneMatch{place.line, *column};
        }
    }
    // From the line before the place to the top, then from the end.
    for (qsizetype passed = 0; passed < static_cast<qsizetype>(m_lines.size()); ++passed) {
        // The entry found lies on the place's line or after it, so the loop steps back before it
        // reads; from the first entry it wraps to the last.
        if (entry == m_lines.cbegin())
            entry = m_lines.cend();
        --entry;
        const QList<qsizetype> columns = columnsOf(entry->line);
        if (!columns.isEmpty())
            return PaneMatch{entry->line, columns.constLast()};
    }
    return std::nullopt;
}

qint64 PaneSearch::ordinal(PaneMatch match) const {
    const auto entry = firstAtOrAfter(match.line);
    if (entry == m_lines.cend() || entry->line != match.line)
        return 0;
    const qsizetype index = columnsOf(match.line).indexOf(match.column);
    if (index < 0)
        return 0;
    qint64 before = 0;
    for (auto earlier = m_lines.cbegin(); earlier != entry; ++earlier)
        before += earlier->count;
    return before + index + 1;
}

QList<PaneMatch> PaneSearch::matchesOnLines(qint64 first, qint64 last) const {
    QList<PaneMatch> matches;
    for (auto entry = firstAtOrAfter(first); entry != m_lines.cend() && entry->line <= last;
         ++entry) {
        // Columns are worked out just for matching lines in the range, so a short range stays
        // cheap in a long pane.
        for (const qsizetype column : columnsOf(entry->line))
            matches.append({entry->line, column});
    }
    return matches;
}
