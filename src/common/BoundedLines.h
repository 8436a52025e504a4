#pragma once

#include "common/PaneLine.h"

#include <deque>
#include <vector>

// Lines on their way to a pane, or kept for it, bounded as the pane bounds its own: once they
// take more than maxChars characters (each line's break counting as one) or more than maxLines
// lines, the oldest whole lines are dropped, but never the newest. The pane, the feed that
// carries lines to it across threads and the control interface's tail of it keep their lines
// by this one rule, so the feed never drops a line that the pane would still show, and the
// pane ends exactly as it would have had it taken every line itself.
class BoundedLines final {
public:
    BoundedLines(qsizetype maxChars, qsizetype maxLines);

    // Adds the line at the end; returns how many of the oldest lines the bound dropped.
    qsizetype push(PaneLine line);
    // Puts the parts of the first line in its place, in order.
    void replaceFront(std::vector<PaneLine> parts);
    // Removes the first number lines and returns them.
    std::vector<PaneLine> takeFront(qsizetype number);
    void clear();

    const PaneLine& operator[](qsizetype index) const {
        return m_lines[static_cast<std::size_t>(index)];
    }
    const PaneLine& front() const { return m_lines.front(); }
    std::deque<PaneLine>::const_iterator begin() const { return m_lines.begin(); }
    std::deque<PaneLine>::const_iterator end() const { return m_lines.end(); }
    std::deque<PaneLine>::const_reverse_iterator rbegin() const { return m_lines.rbegin(); }
    std::deque<PaneLine>::const_reverse_iterator rend() const { return m_lines.rend(); }
    qsizetype size() const { return static_cast<qsizetype>(m_lines.size()); }
    bool empty() const { return m_lines.empty(); }
    // What the lines take in the pane: characters with one per line break, and lines.
    qsizetype chars() const { return m_chars; }
    qsizetype lineCount() const { return m_lineCount; }

private:
    void count(const PaneLine& line, qsizetype sign);

    qsizetype m_maxChars;
    qsizetype m_maxLines;
    std::deque<PaneLine> m_lines;
    qsizetype m_chars = 0;
    qsizetype m_lineCount = 0;
};
