#include "ui/LogPane.h"

#include "common/BlockText.h"
#include "common/HexText.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>

namespace {

QString withUnixLineBreaks(QString text) {
    if (!text.contains(QLatin1Char('\r')))
        return text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

LogPane::LogPane(const QString& firstLine, QWidget* parent) : QPlainTextEdit(firstLine, parent) {
    // An undo history would keep every appended line alive for the life of the program.
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &LogPane::insertSlice);
}

void LogPane::appendLine(const QString& text) {
    enqueue({text, {}, std::nullopt, text.size()});
}

// A block's text has at most one character per byte, its hex exactly two: the estimate that
// bounds what waits is never below the rendered size.
void LogPane::appendBlock(const QString& prefix, const QByteArray& block, BlockForm form) {
    const qsizetype perByte = form == BlockForm::Hex ? 2 : 1;
    enqueue({prefix, block, form, prefix.size() + perByte * block.size()});
}

void LogPane::enqueue(PendingLine line) {
    m_pendingChars += line.chars + 1;
    m_pending.push_back(std::move(line));
    while (m_pendingChars > kMaxChars && m_pending.size() > 1) {
        m_pendingChars -= m_pending.front().chars + 1;
        m_pending.pop_front();
        m_cycleLines = qMax<qsizetype>(0, m_cycleLines - 1);
    }
    if (!m_flushTimer.isActive())
        m_flushTimer.start(m_cycleLines > 0 ? 0 : m_nextCycleMs);
}

void LogPane::insertSlice() {
    if (m_cycleLines == 0) {
        m_cycleLines = static_cast<qsizetype>(m_pending.size());
        m_cycleWorkMs = 0;
    }
    QElapsedTimer work;
    work.start();
    qsizetype count = 0;
    qsizetype chars = 0;
    while (count < m_cycleLines && (count == 0 || chars + m_pending[count].chars <= kSliceChars))
        chars += m_pending[count++].chars + 1;
    insertLines(count);
    m_cycleLines -= count;
    m_cycleWorkMs += work.elapsed();
    if (m_cycleLines > 0) {
        m_flushTimer.start(0);
        return;
    }
    m_nextCycleMs =
        static_cast<int>(qBound(qint64{kFlushIntervalMs}, 2 * m_cycleWorkMs, qint64{2000}));
    if (!m_pending.empty())
        m_flushTimer.start(m_nextCycleMs);
}

void LogPane::flush() {
    m_flushTimer.stop();
    m_cycleLines = 0;
    insertLines(static_cast<qsizetype>(m_pending.size()));
}

QString LogPane::render(const PendingLine& line) {
    if (!line.form)
        return withUnixLineBreaks(line.prefix);
    if (*line.form == BlockForm::Hex)
        return line.prefix + HexText(line.block);
    return withUnixLineBreaks(line.prefix + BlockText(line.block));
}

void LogPane::insertLines(qsizetype count) {
    if (count == 0)
        return;
    QString text;
    qsizetype chars = 0;
    for (qsizetype index = 0; index < count; ++index)
        chars += m_pending[index].chars + 1;
    text.reserve(chars);
    for (qsizetype index = 0; index < count; ++index) {
        text += QLatin1Char('\n');
        text += render(m_pending[index]);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + count);
    m_pendingChars -= chars;

    QScrollBar* scroll = verticalScrollBar();
    const bool followsEnd = scroll->value() >= scroll->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    dropOldestLines();
    if (followsEnd)
        scroll->setValue(scroll->maximum());
}

QStringList LogPane::lines() {
    flush();
    return toPlainText().split(QLatin1Char('\n'));
}

// Trims to three quarters of the bound, so that a busy pane does not trim at every flush.
void LogPane::dropOldestLines() {
    QTextDocument* doc = document();
    const qsizetype excess = doc->characterCount() - kMaxChars;
    if (excess <= 0)
        return;
    const qsizetype toDrop = excess + kMaxChars / 4;
    qsizetype dropped = 0;
    for (QTextBlock block = doc->firstBlock(); dropped < toDrop && block.next().isValid();
         block = block.next())
        dropped += block.length();
    if (dropped == 0)
        return;
    QTextCursor cursor(doc);
    cursor.setPosition(0);
    cursor.setPosition(static_cast<int>(dropped), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}
