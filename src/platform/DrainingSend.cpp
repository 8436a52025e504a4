/*
 * Hands a leftover queue to the peer in two stages: sendMore() empties the queue as the socket
 * takes it and then ends the sending side, after which a timer polls until nothing is
 * unacknowledged. Both stages push one deadline on through madeProgress(). Completion, failure and
 * timeout all end in finish(), which leaves the budget, closes the descriptor and schedules the
 * deletion.
 */
#include "platform/DrainingSend.h"

#include "platform/DrainBudget.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kAcknowledgementPollMs = 100;

// Bytes handed to the system that the peer has not acknowledged yet, the end of sending
// included; -1 when the system cannot say.
int unacknowledgedBytes(int descriptor) {
    int bytes = 0;
    return ::ioctl(descriptor, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

} // namespace

DrainingSend::DrainingSend(int descriptor, SocketWatch watch, SendQueue queue, int timeoutMs,
                           PeerText peer, DrainBudget* budget, QObject* parent)
    : QObject(parent), m_descriptor(descriptor), m_queue(std::move(queue)), m_timeoutMs(timeoutMs),
      m_peer(std::move(peer)), m_budget(budget), m_watch(std::move(watch)) {
    m_watch.setHandlers({{}, [this] { sendMore(); }});
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { finish(true); });
    connect(&m_acknowledgements, &QTimer::timeout, this, &DrainingSend::watchAcknowledgements);
    // Starts the deadline before anything is sent, so that a peer that never takes a byte runs
    // into it too.
    madeProgress();
    if (m_budget)
        m_budget->admit(this, m_queue.bytes());
    if (m_watch.setInterest(false, true) != 0)
        finish(true);
}

DrainingSend::~DrainingSend() {
    if (m_budget)
        m_budget->leave(this);
    m_watch.stop();
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void DrainingSend::sendMore() {
    const qint64 before = m_queue.bytes();
    if (m_queue.sendTo(m_descriptor) != 0) {
        finish(false);
        return;
    }
    // Only a shrinking queue counts as progress; a call on which the system took nothing leaves
    // the deadline running.
    if (m_queue.bytes() < before) {
        madeProgress();
        if (m_budget)
            m_budget->update(this, m_queue.bytes());
    }
    if (!m_queue.empty())
        return;
    m_watch.stop();
    ::shutdown(m_descriptor, SHUT_WR);
    m_acknowledgements.start(kAcknowledgementPollMs);
    watchAcknowledgements();
}

void DrainingSend::watchAcknowledgements() {
    const int unacknowledged = unacknowledgedBytes(m_descriptor);
    // At 0 the peer has acknowledged everything; -1 gives nothing to wait for, so it ends in the
    // same plain close.
    if (unacknowledged <= 0) {
        finish(false);
        return;
    }
    // The first poll has nothing to compare with and counts as progress. After that only a falling
    // count does: 5000 then 3000 restarts the deadline, 3000 again does not.
    if (m_unacknowledged < 0 || unacknowledged < m_unacknowledged)
        madeProgress();
    m_unacknowledged = unacknowledged;
}

void DrainingSend::madeProgress() {
    if (m_timeoutMs > 0)
        m_deadline.start(m_timeoutMs);
}

// A reset drops what the system still holds for the peer instead of trying on for minutes.
void DrainingSend::finish(bool reset) {
    if (m_budget)
        m_budget->leave(this);
    m_deadline.stop();
    m_acknowledgements.stop();
    m_watch.stop();
    if (reset) {
        // Lingering switched on with a time of zero makes close() discard unsent data and send a
        // reset.
        const linger abort{1, 0};
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(std::exchange(m_descriptor, -1));
    m_queue = {};
    // This can run inside a handler of the watch or a timer that the object owns, so the deletion
    // has to wait for the event loop.
    deleteLater();
}
