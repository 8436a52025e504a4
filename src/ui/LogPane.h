#pragma once

#include <QPlainTextEdit>
#include <QStringList>

// A log pane: an editable text to which lines are appended after whatever it holds. Appends
// are gathered and laid out once per turn of the event loop, and the pane keeps only its newest
// whole lines once it holds about kMaxChars characters, so it can run for weeks under heavy
// traffic.
class LogPane final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogPane)

public:
    static constexpr qsizetype kMaxChars = 8 * 1024 * 1024;

    LogPane(const QString& firstLine, QWidget* parent);

    // CR LF, LF and CR inside the text each start a new pane line.
    void appendLine(const QString& text);
    // Lays out what was appended; the pane does this by itself on the next turn of the loop.
    void flush();
    // The pane's lines, appended ones included.
    QStringList lines();

private:
    void dropOldestLines();

    QStringList m_pending;
    qsizetype m_pendingChars = 0;
    bool m_flushQueued = false;
};
