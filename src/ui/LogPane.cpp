#include "ui/LogPane.h"

#include "ui/PaneActions.h"
#include "ui/PaneTextLayout.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>

namespace {

constexpr int kButtonMargin = 6;

// The pane's own edits go in an edit block. Outside one, a cursor works out its horizontal
// place in its line after every move and insertion, which takes the attributes of every
// character of the line's block: for the hex digits of a large block, several milliseconds
// for a place nobody asks for.
class EditBlock {
    Q_DISABLE_COPY_MOVE(EditBlock)

public:
    explicit EditBlock(QTextCursor& cursor) : m_cursor(cursor) { m_cursor.beginEditBlock(); }
    ~EditBlock() { m_cursor.endEditBlock(); }

private:
    QTextCursor& m_cursor;
};

} // namespace

LogPane::LogPane(const QString& firstLine, QWidget* parent) : QPlainTextEdit(parent) {
    auto* lines = new QTextDocument(this);
    m_layout = new PaneTextLayout(lines);
    lines->setDocumentLayout(m_layout);
    setDocument(lines);
    setPlainText(firstLine);
    // An undo history would keep every appended line alive for the life of the program.
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &LogPane::insertSlice);
    connect(document(), &QTextDocument::contentsChange, this, [this] {
        if (!m_ownChange)
            emit linesEdited();
    });

    m_newLinesButton = new QToolButton(this);
    m_newLinesButton->setText(QStringLiteral("↓ 新行"));
    m_newLinesButton->setToolTip(QStringLiteral("回到末尾 (Ctrl+End)"));
    m_newLinesButton->setAccessibleName(QStringLiteral("下方有新行, 回到末尾"));
    m_newLinesButton->setFocusPolicy(Qt::NoFocus);
    m_newLinesButton->setCursor(Qt::ArrowCursor);
    m_newLinesButton->adjustSize();
    m_newLinesButton->hide();
    connect(m_newLinesButton, &QToolButton::clicked, this, &LogPane::scrollToEnd);
    // The view also moves without a signal of the scroll bar (to show the cursor, say), but
    // never without asking for its viewport to be redrawn.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int scrolled) {
        if (scrolled != 0)
            hideNewLinesButtonAtEnd();
    });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &LogPane::hideNewLinesButtonAtEnd);

    m_actions = new PaneActions(*this, firstLine);
    connect(m_actions, &PaneActions::failed, this, &LogPane::failed);
}

void LogPane::appendLine(const QString& text) {
    enqueue(PaneLine::ofText(text));
}

void LogPane::appendBlock(const QString& prefix, const QByteArray& block, BlockForm form) {
    enqueue(PaneLine::ofBlock(prefix, block, form));
}

void LogPane::enqueue(PaneLine line) {
    const qsizetype dropped = m_pending.push(std::move(line));
    m_cycleLines = qMax<qsizetype>(0, m_cycleLines - dropped);
    if (!m_flushTimer.isActive())
        m_flushTimer.start(m_cycleLines > 0 ? 0 : m_nextCycleMs);
}

void LogPane::insertSlice() {
    if (m_cycleLines == 0) {
        m_cycleLines = m_pending.size();
        m_cycleWorkMs = 0;
    }
    QElapsedTimer work;
    work.start();
    const qsizetype count = takeSlice();
    const qsizetype chars = insertLines(count);
    m_cycleLines -= count;
    const qint64 sliceNanoseconds = work.nsecsElapsed();
    m_cycleWorkMs += sliceNanoseconds / 1000000;
    sizeNextSlice(chars, sliceNanoseconds, m_cycleLines > 0);
    if (m_cycleLines > 0) {
        m_flushTimer.start(0);
        return;
    }
    m_nextCycleMs =
        static_cast<int>(qBound(qint64{kFlushIntervalMs}, 2 * m_cycleWorkMs, qint64{2000}));
    if (!m_pending.empty())
        m_flushTimer.start(m_nextCycleMs);
}

// Each slice is sized from what the last one took, in proportion, to take about kSliceMs.
// Lines whose layout is dear (long lines of hex digits) go in smaller slices. Every slice
// also lays out the lines in view, whatever its size: taken for a cost per character, that
// would keep slices small and lay out the view again every few lines, so slices grow again
// as long as they fit the time, at most twofold, once they were full (the last slice of a
// cycle holds what was left). A single slow slice, such as one that looked up a font for a
// script met for the first time, is forgotten within a few slices.
void LogPane::sizeNextSlice(qsizetype chars, qint64 nanoseconds, bool full) {
    const qint64 budget = qint64{kSliceMs} * 1000 * 1000;
    const qsizetype inBudget =
        nanoseconds > 0 ? static_cast<qsizetype>(chars * budget / nanoseconds) : kSliceChars;
    if (nanoseconds > budget)
        m_sliceChars = std::max(kSmallestSliceChars, inBudget);
    else if (full)
        m_sliceChars = std::min({kSliceChars, 2 * m_sliceChars, std::max(m_sliceChars, inBudget)});
}

// The number of the cycle's first pending lines that make the next slice.
qsizetype LogPane::takeSlice() {
    if (m_pending.front().lines > kSliceLines)
        splitFrontLine();
    qsizetype count = 0;
    qsizetype chars = 0;
    qsizetype lines = 0;
    while (count < m_cycleLines) {
        const PaneLine& next = m_pending[count];
        if (count > 0 && (chars + next.chars > m_sliceChars || lines + next.lines > kSliceLines))
            break;
        chars += next.chars + 1;
        lines += next.lines;
        ++count;
    }
    return count;
}

// Renders the first pending line and, when it makes more than a slice's lines, cuts it after
// its first kSliceLines lines into two pending lines of the cycle.
void LogPane::splitFrontLine() {
    QString text = m_pending.front().rendered();
    qsizetype cut = -1;
    qsizetype breaks = 0;
    while (breaks < kSliceLines && (cut = text.indexOf(QLatin1Char('\n'), cut + 1)) >= 0)
        ++breaks;
    std::vector<PaneLine> parts;
    if (cut >= 0) {
        parts.push_back(PaneLine::ofText(text.first(cut)));
        text.remove(0, cut + 1);
        ++m_cycleLines;
    }
    parts.push_back(PaneLine::ofText(std::move(text)));
    m_pending.replaceFront(std::move(parts));
}

void LogPane::flush() {
    m_flushTimer.stop();
    m_cycleLines = 0;
    insertLines(m_pending.size());
}

qsizetype LogPane::insertLines(qsizetype count) {
    if (count == 0)
        return 0;
    const std::vector<PaneLine> taken = m_pending.takeFront(count);
    qsizetype chars = 0;
    for (const PaneLine& line : taken)
        chars += line.chars + 1;
    QString text;
    text.reserve(chars);
    for (const PaneLine& line : taken) {
        text += QLatin1Char('\n');
        text += line.rendered();
    }

    const bool follows = followsEnd();
    const QTextBlock top = firstVisibleBlock();
    const int topBlock = top.blockNumber();
    const int lineInTopBlock = verticalScrollBar()->value() - top.firstLineNumber();
    // After a clear the first line goes into the empty line the pane is left with.
    const bool intoFirstLine = std::exchange(m_startAtTop, false) && document()->isEmpty();
    if (intoFirstLine)
        text.remove(0, 1);
    {
        const QScopedValueRollback ownChange(m_ownChange, true);
        QTextCursor cursor(document());
        const EditBlock edit(cursor);
        cursor.movePosition(QTextCursor::End);
        if (!intoFirstLine)
            m_layout->expectLinesAfterLast();
        cursor.insertText(text);
    }
    const int dropped = dropOldestLines();
    if (follows) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else {
        if (dropped > 0)
            keepTopBlock(topBlock - dropped, lineInTopBlock);
        m_newLinesButton->setVisible(!showsEnd());
    }
    if (dropped > 0)
        emit linesDropped();
    if (intoFirstLine)
        emit linesEdited();
    else
        emit linesAppended();
    return chars;
}

// At the end and with nothing selected: a selection or a view scrolled up stays still.
bool LogPane::followsEnd() const {
    return showsEnd() && !textCursor().hasSelection();
}

// The last line is in view. The view can show it one step short of the scroll range's end,
// as after Ctrl+End, so the range alone does not tell.
bool LogPane::showsEnd() const {
    const QScrollBar* scroll = verticalScrollBar();
    if (scroll->value() >= scroll->maximum())
        return true;
    const QTextBlock last = document()->lastBlock();
    const qreal height = viewport()->height();
    qreal top = contentOffset().y();
    for (QTextBlock block = firstVisibleBlock(); block.isValid() && top < height;
         block = block.next()) {
        const qreal bottom = top + blockBoundingRect(block).height();
        if (block == last)
            return bottom <= height + 1;
        top = bottom;
    }
    return false;
}

// Shows the block at the top again after lines above it were dropped, or the pane's first
// line when it was dropped itself.
void LogPane::keepTopBlock(int blockNumber, int lineInBlock) {
    QScrollBar* scroll = verticalScrollBar();
    if (blockNumber < 0) {
        scroll->setValue(0);
        return;
    }
    scroll->setValue(document()->findBlockByNumber(blockNumber).firstLineNumber() + lineInBlock);
}

void LogPane::scrollToEnd() {
    moveCursor(QTextCursor::End);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogPane::hideNewLinesButtonAtEnd() {
    if (m_newLinesButton->isVisible() && showsEnd())
        m_newLinesButton->hide();
}

void LogPane::placeNewLinesButton() {
    const QRect area = viewport()->geometry();
    const QSize size = m_newLinesButton->sizeHint();
    m_newLinesButton->setGeometry(area.right() - size.width() - kButtonMargin,
                                  area.bottom() - size.height() - kButtonMargin, size.width(),
                                  size.height());
}

void LogPane::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    placeNewLinesButton();
}

void LogPane::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu(event->pos() - contentOffset().toPoint());
    menu->addSeparator();
    m_actions->addTo(*menu);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QString LogPane::shownText() const {
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void LogPane::clearLines() {
    m_flushTimer.stop();
    m_pending.clear();
    m_cycleLines = 0;
    clear();
    m_startAtTop = true;
    m_newLinesButton->hide();
}

QStringList LogPane::lines() {
    flush();
    return toPlainText().split(QLatin1Char('\n'));
}

// Trims to three quarters of the bound that is passed, so that a busy pane does not trim at
// every flush.
// Returns the number of lines dropped.
int LogPane::dropOldestLines() {
    QTextDocument* doc = document();
    const qsizetype excessChars = doc->characterCount() - kMaxChars;
    const qsizetype excessLines = doc->blockCount() - kMaxLines;
    if (excessChars <= 0 && excessLines <= 0)
        return 0;
    const qsizetype charsToDrop = excessChars > 0 ? excessChars + kMaxChars / 4 : 0;
    const qsizetype linesToDrop = excessLines > 0 ? excessLines + kMaxLines / 4 : 0;
    qsizetype chars = 0;
    qsizetype lines = 0;
    for (QTextBlock block = doc->firstBlock();
         (chars < charsToDrop || lines < linesToDrop) && block.next().isValid();
         block = block.next()) {
        chars += block.length();
        ++lines;
    }
    if (lines == 0)
        return 0;
    const QScopedValueRollback ownChange(m_ownChange, true);
    QTextCursor cursor(doc);
    const EditBlock edit(cursor);
    cursor.setPosition(0);
    cursor.setPosition(static_cast<int>(chars), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_firstLineNumber += lines;
    return static_cast<int>(lines);
}
