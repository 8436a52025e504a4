#pragma once

#include "common/BoundedLines.h"

#include <QByteArray>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

class PaneActions;
class PaneTextLayout;
class QToolButton;

// A log pane: an editable text to which lines are appended after whatever it holds. It keeps
// only its newest whole lines once it holds about kMaxChars characters or kMaxLines lines,
// whichever comes first, so it can run for weeks under any traffic. Both bounds are needed:
// a document line costs about 115 bytes beside its characters, so a flood of line breaks
// held to 8 MiB of characters alone would take about 1 GB. At kMaxLines the lines cost
// about what the pane's 8 MiB of characters cost.
//
// Under a flood the pane must neither starve the relay nor freeze the window:
// - appends wait and are laid out together, a cycle at a time, at least kFlushIntervalMs
//   apart and further apart the more a cycle cost, so the pane takes at most about a third
//   of the thread; what waits is held to the same bounds as the pane;
// - a cycle inserts its lines a slice of at most kSliceChars characters and kSliceLines
//   lines per turn of the event loop (a block full of line breaks is split), so clicks and
//   sockets are served in between; where slices take longer than kSliceMs to lay out (long
//   lines of hex digits), the next ones hold fewer characters, down to kSmallestSliceChars,
//   so a click waits about kSliceMs whatever the lines cost, while cheap lines still go in
//   large slices, each painted once;
// - a block's line is rendered only when it is inserted: lines the bound drops while they
//   wait cost nothing but their bytes;
// - lines wrap anywhere: wrapping at word boundaries takes time quadratic in the length of a
//   run without blanks, such as a block's hex digits.
//
// The view follows new lines while it shows the end. Scrolled up, or with text selected, it
// stays where it is, also while the bound drops lines above it, and a "new lines below"
// button at its foot takes it back to the end. The pane has no scroll bars: the wheel, the
// keys and that button move it.
class LogPane final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogPane)

public:
    static constexpr qsizetype kMaxChars = qsizetype{8} * 1024 * 1024;
    static constexpr int kMaxLines = 128 * 1024;
    static constexpr qsizetype kSliceChars = qsizetype{256} * 1024;
    static constexpr qsizetype kSmallestSliceChars = qsizetype{8} * 1024;
    static constexpr qsizetype kSliceLines = 2048;
    static constexpr int kSliceMs = 8;
    static constexpr int kFlushIntervalMs = 50;

    LogPane(const QString& firstLine, QWidget* parent);

    // CR LF, LF and CR inside the text each start a new pane line.
    void appendLine(const QString& text);
    // The prefix followed by the block's bytes as text or as hexadecimal digits.
    void appendBlock(const QString& prefix, const QByteArray& block, BlockForm form);
    // Inserts everything appended so far at once; the pane does this by itself, in slices,
    // shortly after an append.
    void flush();
    // The pane's lines, appended ones included.
    QStringList lines();

    // The number of the pane's first line among all lines it has held: the lines its bound
    // drops raise it, so a line keeps its number while it stays.
    qint64 firstLineNumber() const { return m_firstLineNumber; }
    // The text the pane shows, its lines separated by LF.
    QString shownText() const;
    // Empties the pane, lines still waiting included; the next line appended starts at the
    // top.
    void clearLines();
    // Takes the view and the cursor to the end, where the view follows new lines again.
    void scrollToEnd();
    // The pane's commands: find, copy all, save, clear.
    PaneActions& actions() const { return *m_actions; }
    // The button that shows while new lines wait below the view.
    QToolButton& newLinesButton() const { return *m_newLinesButton; }

signals:
    // Lines were added at the end.
    void linesAppended();
    // The bound dropped lines from the top; firstLineNumber() has grown.
    void linesDropped();
    // The text changed otherwise (typed, deleted or cleared by the user, or a clear pane's
    // first line written): line numbers taken before no longer hold.
    void linesEdited();
    // A command of the pane failed; the message says what and why.
    void failed(const QString& message);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void enqueue(PaneLine line);
    void insertSlice();
    qsizetype takeSlice();
    void splitFrontLine();
    // Returns the characters inserted.
    qsizetype insertLines(qsizetype count);
    void sizeNextSlice(qsizetype chars, qint64 nanoseconds, bool full);
    int dropOldestLines();
    bool followsEnd() const;
    bool showsEnd() const;
    void keepTopBlock(int blockNumber, int lineInBlock);
    void placeNewLinesButton();
    void hideNewLinesButtonAtEnd();

    BoundedLines m_pending{kMaxChars, kMaxLines};
    // Lines at the front of m_pending that belong to the cycle under way.
    qsizetype m_cycleLines = 0;
    qint64 m_cycleWorkMs = 0;
    qsizetype m_sliceChars = kSliceChars;
    int m_nextCycleMs = kFlushIntervalMs;
    QTimer m_flushTimer;
    qint64 m_firstLineNumber = 0;
    // Set while the pane itself inserts or drops lines, so that only other changes count as
    // edits.
    bool m_ownChange = false;
    bool m_startAtTop = false;
    PaneTextLayout* m_layout;
    QToolButton* m_newLinesButton;
    PaneActions* m_actions;
};
