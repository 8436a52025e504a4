#include "ui/LogPane.h"

#include "common/BlockText.h"
#include "common/HexText.h"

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
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &LogPane::flush);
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
    }
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

QString LogPane::render(const PendingLine& line) {
    if (!line.form)
        return withUnixLineBreaks(line.prefix);
    if (*line.form == BlockForm::Hex)
        return line.prefix + HexText(line.block);
    return withUnixLineBreaks(line.prefix + BlockText(line.block));
}

void LogPane::flush() {
    m_flushTimer.stop();
    if (m_pending.empty())
        return;
    QString text;
    text.reserve(m_pendingChars);
    for (const PendingLine& line : m_pending) {
        text += QLatin1Char('\n');
        text += render(line);
    }
    m_pending.clear();
    m_pendingChars = 0;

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
