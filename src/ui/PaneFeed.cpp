/*
 * Under m_mutex, callers add lines, captions and the title to a store, and the first of them posts
 * one call of deliver(). That call swaps the store for an empty one under the lock, then replays
 * what it took to the window with the lock released.
 */
#include "ui/PaneFeed.h"

namespace {

std::size_t indexOf(Pane pane) {
    return pane == Pane::Device ? 0 : 1;
}

constexpr std::array kPaneOrder{Pane::Device, Pane::Cloud};

} // namespace

// emptyWaiting() reads m_maxChars and m_maxLines, so both must stay declared before m_waiting.
PaneFeed::PaneFeed(RelayOutput& window, qsizetype maxChars, qsizetype maxLines, QObject* parent)
    : QObject(parent), m_window(window), m_maxChars(maxChars), m_maxLines(maxLines),
      m_waiting(emptyWaiting()) {}

void PaneFeed::appendLine(Pane pane, const QString& text) {
    enqueue(pane, PaneLine::ofText(text));
}

void PaneFeed::appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                           BlockForm form) {
    enqueue(pane, PaneLine::ofBlock(prefix, block, form));
}

void PaneFeed::showPeer(Pane pane, const QString& caption) {
    const std::lock_guard lock(m_mutex);
    m_waiting[indexOf(pane)].caption = caption;
    requestDelivery();
}

void PaneFeed::showTitle(const QString& title) {
    const std::lock_guard lock(m_mutex);
    m_title = title;
    requestDelivery();
}

void PaneFeed::enqueue(Pane pane, PaneLine line) {
    const std::lock_guard lock(m_mutex);
    m_waiting[indexOf(pane)].lines.push(std::move(line));
    requestDelivery();
}

std::array<PaneFeed::Waiting, PaneFeed::kPanes> PaneFeed::emptyWaiting() const {
    return {Waiting{BoundedLines(m_maxChars, m_maxLines), {}},
            Waiting{BoundedLines(m_maxChars, m_maxLines), {}}};
}

void PaneFeed::requestDelivery() {
    // If ten lines are queued before the delivery runs, the first sets the flag and posts; the
    // other nine return here.
    if (std::exchange(m_deliveryRequested, true))
        return;
    m_deliveries.post([this] { deliver(); });
}

void PaneFeed::deliver() {
    std::array<Waiting, kPanes> taken = emptyWaiting();
    std::optional<QString> title;
    {
        const std::lock_guard lock(m_mutex);
        std::swap(taken, m_waiting);
        std::swap(title, m_title);
        // Cleared under the same lock as the swap: a line queued afterwards finds the flag false
        // and posts a new delivery, so it cannot be left waiting.
        m_deliveryRequested = false;
    }
    // The lock is released by now: drawing may take long, and a call from the window back into the
    // feed would otherwise lock the same mutex twice.
    for (const Pane pane : kPaneOrder) {
        const Waiting& waiting = taken[indexOf(pane)];
        for (const PaneLine& line : waiting.lines) {
            if (line.form)
                m_window.appendBlock(pane, line.prefix, line.block, *line.form);
            else
                m_window.appendLine(pane, line.prefix);
        }
        // A caption follows the pane's lines, even if it was set before some of them were queued.
        if (waiting.caption)
            m_window.showPeer(pane, *waiting.caption);
    }
    if (title)
        m_window.showTitle(*title);
}
