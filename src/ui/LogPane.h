#pragma once

#include <QByteArray>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <optional>

// How a block's bytes become a pane line.
enum class BlockForm { Text, Hex };

// A log pane: an editable text to which lines are appended after whatever it holds. It keeps
// only its newest whole lines once it holds about kMaxChars characters, so it can run for
// weeks under heavy traffic.
//
// Under a flood the pane must neither starve the relay nor freeze the window:
// - appends wait and are laid out together, a cycle at a time, at least kFlushIntervalMs
//   apart and further apart the more a cycle cost, so the pane takes at most about a third
//   of the thread;
// - a cycle inserts its lines a slice of at most kSliceChars per turn of the event loop, so
//   clicks and sockets are served in between;
// - a block's line is rendered only when it is inserted: lines the bound drops while they
//   wait cost nothing but their bytes;
// - lines wrap anywhere: wrapping at word boundaries takes time quadratic in the length of a
//   run without blanks, such as a block's hex digits.
class LogPane final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogPane)

public:
    static constexpr qsizetype kMaxChars = qsizetype{8} * 1024 * 1024;
    static constexpr qsizetype kSliceChars = qsizetype{256} * 1024;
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

private:
    struct PendingLine {
        QString prefix;
        QByteArray block;
        std::optional<BlockForm> form;
        qsizetype chars;
    };

    void enqueue(PendingLine line);
    void insertSlice();
    void insertLines(qsizetype count);
    static QString render(const PendingLine& line);
    void dropOldestLines();

    std::deque<PendingLine> m_pending;
    qsizetype m_pendingChars = 0;
    // Lines at the front of m_pending that belong to the cycle under way.
    qsizetype m_cycleLines = 0;
    qint64 m_cycleWorkMs = 0;
    int m_nextCycleMs = kFlushIntervalMs;
    QTimer m_flushTimer;
};
