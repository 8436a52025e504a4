#pragma once

#include <QByteArray>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <optional>

// How a block's bytes become a pane line.
enum class BlockForm { Text, Hex };

// A log pane: an editable text to which lines are appended after whatever it holds. Appends
// are gathered and laid out together at most every kFlushIntervalMs, and the pane keeps only
// its newest whole lines once it holds about kMaxChars characters, so it can run for weeks
// under heavy traffic. A block's line is rendered only when it is laid out: under a flood,
// lines that the bound would drop before they are ever shown cost nothing but their bytes.
class LogPane final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogPane)

public:
    static constexpr qsizetype kMaxChars = qsizetype{8} * 1024 * 1024;
    static constexpr int kFlushIntervalMs = 50;

    LogPane(const QString& firstLine, QWidget* parent);

    // CR LF, LF and CR inside the text each start a new pane line.
    void appendLine(const QString& text);
    // The prefix followed by the block's bytes as text or as hexadecimal digits.
    void appendBlock(const QString& prefix, const QByteArray& block, BlockForm form);
    // Lays out what was appended; the pane does this by itself shortly after an append.
    void flush();
    // The pane's lines, appended ones included.
    QStringList lines();

private:
    struct PendingLine {
        QString prefix;
        QByteArray block;
        std::optional<BlockForm> form;
        qsizetype chars;
    };

    void enqueue(PendingLine line);
    static QString render(const PendingLine& line);
    void dropOldestLines();

    std::deque<PendingLine> m_pending;
    qsizetype m_pendingChars = 0;
    QTimer m_flushTimer;
};
