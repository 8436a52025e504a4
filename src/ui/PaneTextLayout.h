#pragma once

#include <QPlainTextDocumentLayout>

// A pane's text layout. Adding lines after the last one starts with a line break at the end of
// that line, which the plain layout takes for a change of the last line: it lays that line out
// again, though its text stays as it was. For the hex digits of a large block that costs as
// much as the line's first layout, tens of milliseconds, each time a few short lines follow
// it. Told that the next change only adds lines after the last, the layout keeps the last
// line's layout and lays out only the lines added.
class PaneTextLayout final : public QPlainTextDocumentLayout {
public:
    explicit PaneTextLayout(QTextDocument* document);

    // The next change of the document inserts a line break at the end of its last line and
    // then the text of the lines that follow, nothing else.
    void expectLinesAfterLast();

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    bool m_linesAfterLast = false;
};
