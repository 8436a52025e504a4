/*
 * Keeps a queue of pane lines with running totals, so the bound is checked without walking the
 * queue. Lines enter and leave through count() with sign 1 or -1, while clear() zeroes the totals.
 */
#include "common/BoundedLines.h"

#include <iterator>

BoundedLines::BoundedLines(qsizetype maxChars, qsizetype maxLines)
    : m_maxChars(maxChars), m_maxLines(maxLines) {}

qsizetype BoundedLines::push(PaneLine line) {
    count(line, 1);
    m_lines.push_back(std::move(line));
    qsizetype dropped = 0;
    // With maxChars 10, a 20-character line pushes out all older lines and stays, counted as 21.
    while (m_lines.size() > 1 && (m_chars > m_maxChars || m_lineCount > m_maxLines)) {
        count(m_lines.front(), -1);
        m_lines.pop_front();
        ++dropped;
    }
    return dropped;
}

void BoundedLines::replaceFront(std::vector<PaneLine> parts) {
    count(m_lines.front(), -1);
    m_lines.pop_front();
    // Goes backwards because each push_front lands before the last; the bound waits for the next
    // push().
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        count(*part, 1);
        m_lines.push_front(std::move(*part));
    }
}

std::vector<PaneLine> BoundedLines::takeFront(qsizetype number) {
    const auto last = m_lines.begin() + number;
    std::vector<PaneLine> taken(std::make_move_iterator(m_lines.begin()),
                                std::make_move_iterator(last));
    m_lines.erase(m_lines.begin(), last);
    for (const PaneLine& line : taken)
        count(line, -1);
    return taken;
}

void BoundedLines::clear() {
    m_lines.clear();
    m_chars = 0;
    m_lineCount = 0;
}

void BoundedLines::count(const PaneLine& line, qsizetype sign) {
    m_chars += sign * (line.chars + 1);
    m_lineCount += sign * line.lines;
}
