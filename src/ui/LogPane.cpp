#include "ui/LogPane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

namespace {

QString withUnixLineBreaks(const QString& text) {
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return normal;
}

} // namespace

LogPane::LogPane(const QString& firstLine, QWidget* parent) : QPlainTextEdit(firstLine, parent) {
    // An undo history would keep every appended line alive for the life of the program.
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
}

void LogPane::appendLine(const QString& text) {
    m_pending.append(withUnixLineBreaks(text));
    m_pendingChars += m_pending.constLast().size() + 1;
    // Lines that the bound would drop before they are ever shown are never laid out.
    while (m_pendingChars > kMaxChars && m_pending.size() > 1)
        m_pendingChars -= m_pending.takeFirst().size() + 1;
    if (!m_flushQueued) {
        m_flushQueued = true;
        QTimer::singleShot(0, this, &LogPane::flush);
    }
}

void LogPane::flush() {
    m_flushQueued = false;
    if (m_pending.isEmpty())
        return;
    QScrollBar* scroll = verticalScrollBar();
    const bool followsEnd = scroll->value() >= scroll->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QLatin1Char('\n') + m_pending.join(QLatin1Char('\n')));
    m_pending.clear();
    m_pendingChars = 0;
    dropOldestLines();
    if (followsEnd)
        scroll->setValue(scroll->maximum());
}

QStringList LogPane::lines() {
    flush();
    return toPlainText().split(QLatin1Char('\n'));
}

// Trims to three quarters of the bound, so that a busy pane does not trim on every append.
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
