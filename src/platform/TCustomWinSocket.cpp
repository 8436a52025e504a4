/*
 * Carries the bytes of one stream connection: a single received block waits for the owner to take
 * it, and outgoing blocks the system will not accept at once wait in a queue that drains as the
 * descriptor turns writable. Blocks held before attach go out first. Errors and the peer's close
 * pass through end, which signals the owner before closing.
 */
#include "platform/TCustomWinSocket.h"

#include "platform/RetireNotifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// With MSG_NOSIGNAL, sending to a peer that has gone fails with EPIPE instead of raising SIGPIPE,
// which would end the process by default.
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

bool isTransient(int systemError) {
    return systemError == EAGAIN || systemError == EWOULDBLOCK || systemError == EINTR;
}

} // namespace

TCustomWinSocket::TCustomWinSocket(QObject* parent)
    : QObject(parent), m_readBuffer(static_cast<std::size_t>(kMaxBlock)) {}

TCustomWinSocket::~TCustomWinSocket() {
    close();
}

bool TCustomWinSocket::Connected() const {
    return m_descriptor >= 0 && !m_ending;
}

QByteArray TCustomWinSocket::ReceiveBuf() {
    return std::exchange(m_received, {});
}

void TCustomWinSocket::SendBuf(const QByteArray& block) {
    if (!Connected() || block.isEmpty())
        return;
    // Sending directly is right only while nothing is queued; otherwise this block would overtake
    // earlier ones.
    if (m_queue.empty()) {
        ssize_t sent = ::send(m_descriptor, block.constData(), block.size(), kSendFlags);
        if (sent == block.size())
            return;
        if (sent < 0) {
            if (!isTransient(errno)) {
                end(TErrorEvent::eeSend, errno);
                return;
            }
            sent = 0;
        }
        enqueue(block);
        // The whole block is queued and the offset skips what went out: of 1000 bytes with 600
        // sent, the offset is 600 and 400 count as queued.
        m_frontOffset = sent;
        m_queuedBytes -= sent;
    } else {
        enqueue(block);
    }
    updateNotifiers();
    updateBacklog();
}

void TCustomWinSocket::Hold(const QByteArray& block) {
    if (block.isEmpty())
        return;
    enqueue(block);
    updateNotifiers();
    updateBacklog();
}

void TCustomWinSocket::setReadingPaused(bool paused) {
    // The flag outlives close and attach, so a pause set beforehand also applies to the next
    // connection.
    m_readingPaused = paused;
    updateNotifiers();
}

void TCustomWinSocket::attach(int descriptor, PeerText peer) {
    Q_ASSERT(m_descriptor < 0);
    m_descriptor = descriptor;
    m_peer = std::move(peer);
    m_readNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TCustomWinSocket::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TCustomWinSocket::flushQueue);
    updateNotifiers();
}

void TCustomWinSocket::close() {
    // Notifiers go before the descriptor, whose number the system may hand out again at once.
    RetireNotifier(m_readNotifier);
    RetireNotifier(m_writeNotifier);
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    m_ending = false;
    m_received.clear();
    m_queue.clear();
    m_frontOffset = 0;
    m_queuedBytes = 0;
    // Comes last because it may signal the owner, who then finds the state already reset.
    updateBacklog();
}

// One read per wake-up takes what the system holds (up to kMaxBlock) before the owner hears
// of it; an empty read is the peer's orderly close.
void TCustomWinSocket::onReadable() {
    if (!Connected())
        return;
    // A block not yet taken is announced again rather than overwritten; further bytes stay in the
    // system until ReceiveBuf empties it.
    if (m_received.isEmpty()) {
        const ssize_t received =
            ::recv(m_descriptor, m_readBuffer.data(), m_readBuffer.size(), MSG_DONTWAIT);
        if (received == 0) {
            end(TErrorEvent::eeDisconnect, 0);
            return;
        }
        if (received < 0) {
            if (!isTransient(errno))
                end(TErrorEvent::eeReceive, errno);
            return;
        }
        m_received = QByteArray(m_readBuffer.data(), received);
    }
    emit ReadReady(this);
}

void TCustomWinSocket::flushQueue() {
    while (Connected() && !m_queue.empty()) {
        const QByteArray& front = m_queue.front();
        const qsizetype left = front.size() - m_frontOffset;
        const ssize_t sent =
            ::send(m_descriptor, front.constData() + m_frontOffset, left, kSendFlags);
        if (sent < 0) {
            if (!isTransient(errno))
                end(TErrorEvent::eeSend, errno);
            // Ending may have closed the connection and cleared the queue, so front must not be
            // touched after it.
            break;
        }
        m_queuedBytes -= sent;
        if (sent < left) {
            m_frontOffset += sent;
            break;
        }
        m_queue.pop_front();
        m_frontOffset = 0;
    }
    updateNotifiers();
    updateBacklog();
}

void TCustomWinSocket::enqueue(const QByteArray& bytes) {
    m_queue.push_back(bytes);
    m_queuedBytes += bytes.size();
}

void TCustomWinSocket::updateBacklog() {
    // Two thresholds keep the signal from flapping: exactly kBacklogHigh does not start a backlog,
    // and exactly kBacklogLow does not yet end one.
    const bool backlogged =
        m_backlogged ? m_queuedBytes >= kBacklogLow : m_queuedBytes > kBacklogHigh;
    if (backlogged == m_backlogged)
        return;
    m_backlogged = backlogged;
    emit BacklogChanged(this, backlogged);
}

void TCustomWinSocket::updateNotifiers() {
    const bool open = Connected();
    if (m_readNotifier)
        m_readNotifier->setEnabled(open && !m_readingPaused);
    // An idle socket is nearly always writable, so watching it with an empty queue would wake the
    // loop constantly.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(open && !m_queue.empty());
}

// The owner hears of the end while the connection is still open and its peer readable; the
// socket is closed once the owner has had its say.
void TCustomWinSocket::end(TErrorEvent kind, int systemError) {
    if (m_ending)
        return;
    m_ending = true;
    updateNotifiers();
    // A new connection may get the same number, so comparing descriptors is not enough; close also
    // clears m_ending, which tells them apart.
    const int descriptor = m_descriptor;
    emit Ended(this, kind, systemError);
    // The owner may have closed it already, or even attached a new connection.
    if (m_ending && m_descriptor == descriptor)
        close();
}
