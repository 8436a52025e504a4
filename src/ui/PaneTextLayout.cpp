#include "ui/PaneTextLayout.h"

#include <utility>

PaneTextLayout::PaneTextLayout(QTextDocument* document) : QPlainTextDocumentLayout(document) {}

void PaneTextLayout::expectLinesAfterLast() {
    m_linesAfterLast = true;
}

// The change is told to start after the line break, at the first line added: the line before
// it keeps its text, so its layout still holds.
void PaneTextLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
    if (std::exchange(m_linesAfterLast, false) && charsRemoved == 0 && charsAdded > 1) {
        ++from;
        --charsAdded;
    }
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
}
