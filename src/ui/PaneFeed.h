#pragma once

#include "common/PaneLine.h"
#include "common/ThreadCalls.h"
#include "relay/RelayOutput.h"

#include <QObject>
#include <QTimer>
#include <array>
#include <deque>
#include <mutex>
#include <optional>

// Carries the relay's lines from its thread to the window: the relay only appends to a queue
// per pane and never waits; the window takes everything that waits, in order, whenever its
// thread is free. While lines keep coming, the window looks for the next ones by itself every
// kLookAgainMs: waking the window's thread is a system call and a cross-processor wake-up,
// which the relay would otherwise pay for nearly every block of a request-and-answer
// exchange. A line that comes while the window looks waits at most that long. Each queue is bounded
// like its pane: lines that the pane's bound would drop before they could be shown are dropped
// here, never rendered or laid out, so the pane ends with exactly what it would show had it kept
// up. Of the captions and the title only the newest matters.
class PaneFeed final : public QObject, public RelayOutput {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaneFeed)

public:
    // The window's own output, called on the feed's thread only.
    PaneFeed(RelayOutput& window, qsizetype maxChars, qsizetype maxLines,
             QObject* parent = nullptr);

    // Any thread.
    void appendLine(Pane pane, const QString& text) override;
    void appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                     BlockForm form) override;
    void showPeer(Pane pane, const QString& caption) override;
    void showTitle(const QString& title) override;

    static constexpr int kLookAgainMs = 2;

    // Hands everything waiting to the window now; the feed does this by itself.
    void deliver();

private:
    struct Waiting {
        std::deque<PaneLine> lines;
        qsizetype chars = 0;
        qsizetype lineCount = 0;
        std::optional<QString> caption;
    };
    static constexpr std::size_t kPanes = 2;

    void enqueue(Pane pane, PaneLine line);
    // Asks the window's thread for a delivery, once for everything that waits, unless the
    // window looks again soon anyway. Called locked.
    void requestDelivery();

    RelayOutput& m_window;
    const qsizetype m_maxChars;
    const qsizetype m_maxLines;
    std::mutex m_mutex;
    std::array<Waiting, kPanes> m_waiting;
    std::optional<QString> m_title;
    bool m_deliveryRequested = false;
    // Set while m_lookAgain runs: the last delivery took something.
    bool m_windowLooks = false;
    // On the feed's thread.
    ThreadCalls m_deliveries;
    QTimer m_lookAgain;
};
