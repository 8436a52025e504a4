#pragma once

#include "common/BoundedLines.h"
#include "common/ThreadCalls.h"
#include "relay/RelayOutput.h"

#include <QObject>
#include <array>
#include <mutex>
#include <optional>

// Carries the relay's lines from its thread to the window: the relay only appends to a queue
// per pane and never waits; the window takes everything that waits, in order, whenever its
// thread is free. Each queue is bounded by the pane's own rule (BoundedLines): lines that the
// pane would drop before they could be shown are dropped here, never rendered or laid out, so
// the pane ends with exactly what it would show had it kept up. Of the captions and the title only
// the newest matters.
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

    // Hands everything waiting to the window now; the feed does this by itself.
    void deliver();

private:
    struct Waiting {
        BoundedLines lines;
        std::optional<QString> caption;
    };
    static constexpr std::size_t kPanes = 2;

    std::array<Waiting, kPanes> emptyWaiting() const;
    void enqueue(Pane pane, PaneLine line);
    // Asks the window's thread for a delivery, once for everything that waits. Called locked.
    void requestDelivery();

    RelayOutput& m_window;
    const qsizetype m_maxChars;
    const qsizetype m_maxLines;
    std::mutex m_mutex;
    std::array<Waiting, kPanes> m_waiting;
    std::optional<QString> m_title;
    bool m_deliveryRequested = false;
    // On the feed's thread.
    ThreadCalls m_deliveries;
};
