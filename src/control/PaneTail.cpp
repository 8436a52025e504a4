/*
 * Passes each output call to the front end first, then stores lines and blocks in that pane's
 * tail; captions and titles are not stored.
 */
#include "control/PaneTail.h"

#include <algorithm>

void PaneTail::appendLine(Pane pane, const QString& text) {
    m_frontEnd.appendLine(pane, text);
    tailOf(pane).push(PaneLine::ofText(text));
}

void PaneTail::appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                           BlockForm form) {
    m_frontEnd.appendBlock(pane, prefix, block, form);
    tailOf(pane).push(PaneLine::ofBlock(prefix, block, form));
}

void PaneTail::showPeer(Pane pane, const QString& caption) {
    m_frontEnd.showPeer(pane, caption);
}

void PaneTail::showTitle(const QString& title) {
    m_frontEnd.showTitle(title);
}

// The pane's enum value is the index, so a third pane needs a third entry in m_tails, or at()
// throws.
BoundedLines& PaneTail::tailOf(Pane pane) {
    return m_tails.at(static_cast<std::size_t>(pane));
}

const BoundedLines& PaneTail::tailOf(Pane pane) const {
    return m_tails.at(static_cast<std::size_t>(pane));
}

QStringList PaneTail::lastLines(Pane pane, qsizetype count) const {
    const BoundedLines& tail = tailOf(pane);
    QStringList newestFirst;
    // One entry may render to several lines, so the count is checked in both loops: with a count
    // of 3 and a newest block of 5 lines, only its last 3 are taken.
    for (auto entry = tail.rbegin(); entry != tail.rend() && newestFirst.size() < count; ++entry) {
        const QStringList made = entry->rendered().split(QLatin1Char('\n'));
        for (auto line = made.rbegin(); line != made.rend() && newestFirst.size() < count; ++line)
            newestFirst.append(*line);
    }
    std::reverse(newestFirst.begin(), newestFirst.end());
    return newestFirst;
}
