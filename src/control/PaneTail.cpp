#include "control/PaneTail.h"

#include <algorithm>

void PaneTail::appendLine(Pane pane, const QString& text) {
    m_frontEnd.appendLine(pane, text);
    keep(pane, PaneLine::ofText(text));
}

void PaneTail::appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                           BlockForm form) {
    m_frontEnd.appendBlock(pane, prefix, block, form);
    keep(pane, PaneLine::ofBlock(prefix, block, form));
}

void PaneTail::showPeer(Pane pane, const QString& caption) {
    m_frontEnd.showPeer(pane, caption);
}

void PaneTail::showTitle(const QString& title) {
    m_frontEnd.showTitle(title);
}

// The newest entry stays even when it alone passes a bound, so the tail always ends with what
// the pane shows last.
void PaneTail::keep(Pane pane, PaneLine line) {
    Tail& tail = m_tails.at(static_cast<std::size_t>(pane));
    tail.chars += line.chars;
    tail.lineCount += line.lines;
    tail.lines.push_back(std::move(line));
    while (tail.lines.size() > 1 && (tail.chars > kMaxChars || tail.lineCount > kMaxLines)) {
        tail.chars -= tail.lines.front().chars;
        tail.lineCount -= tail.lines.front().lines;
        tail.lines.pop_front();
    }
}

QStringList PaneTail::lastLines(Pane pane, qsizetype count) const {
    const Tail& tail = m_tails.at(static_cast<std::size_t>(pane));
    QStringList newestFirst;
    for (auto entry = tail.lines.rbegin(); entry != tail.lines.rend() && newestFirst.size() < count;
         ++entry) {
        const QStringList made = entry->rendered().split(QLatin1Char('\n'));
        for (auto line = made.rbegin(); line != made.rend() && newestFirst.size() < count; ++line)
            newestFirst.append(*line);
    }
    std::reverse(newestFirst.begin(), newestFirst.end());
    return newestFirst;
}
