#include "platform/Connection.h"

#include "common/Microseconds.h"
#include "platform/DrainingSend.h"
#include "platform/SocketAddress.h"

#include <QTimer>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

bool isTransient(int systemError) {
    return systemError == EAGAIN || systemError == EWOULDBLOCK || systemError == EINTR;
}

// A read is copied out at once, so one buffer serves every socket of a thread and an idle
// connection holds none of its own.
std::vector<char>& readBuffer() {
    thread_local std::vector<char> buffer(static_cast<std::size_t>(Connection::kMaxBlock));
    return buffer;
}

quint64 nextConnectionId() {
    static quint64 last = 0;
    return ++last;
}

} // namespace

Connection::Connection(QObject* parent) : QObject(parent) {}

Connection::~Connection() {
    close();
}

bool Connection::isConnected() const {
    return m_descriptor >= 0 && !m_ending;
}

QByteArray Connection::takeBlock() {
    return std::exchange(m_received, {});
}

void Connection::sendBlock(const QByteArray& block) {
    if (!isConnected() || block.isEmpty())
        return;
    m_queue.append(block);
    flushQueue();
}

void Connection::hold(const QByteArray& block) {
    m_queue.append(block);
    updateInterest();
    updateBacklog();
}

void Connection::setReadingPaused(bool paused) {
    m_readingPaused = paused;
    updateInterest();
}

void Connection::attach(int descriptor, PeerText peer, const ConnectionOptions& options,
                        DrainBudget* drains) {
    m_drainBudget = drains;
    Q_ASSERT(m_descriptor < 0);
    m_descriptor = descriptor;
    m_connectionId = nextConnectionId();
    m_endError = 0;
    m_drainTimeoutMs = options.drainTimeoutMs;
    m_peer = std::move(peer);
    m_local = LocalAddressOf(descriptor);
    ApplyConnectionOptions(descriptor, options);
    const int error =
        m_watch.start(descriptor, {[this] { onReadable(); }, [this] { flushQueue(); }},
                      !m_readingPaused, !m_queue.empty());
    if (error != 0)
        endLater(error);
}

void Connection::close() {
    m_watch.stop();
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    m_ending = false;
    m_received.clear();
    m_queue.clear();
    updateBacklog();
}

void Connection::endHere(bool reset) {
    if (!isConnected())
        return;
    if (reset) {
        m_queue.clear();
        const linger abortive{1, 0};
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    end(SocketErrorKind::Disconnect, 0);
}

void Connection::forgetPeer() {
    m_peer = {};
    m_local = {};
    m_connectionId = 0;
}

// One read per wake-up takes what the system holds (up to kMaxBlock) before the owner hears
// of it; an empty read is the peer's orderly close.
void Connection::onReadable() {
    if (!isConnected())
        return;
    if (m_received.isEmpty()) {
        std::vector<char>& buffer = readBuffer();
        const ssize_t received = ::recv(m_descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received == 0) {
            end(SocketErrorKind::Disconnect, 0);
            return;
        }
        if (received < 0) {
            if (!isTransient(errno))
                end(SocketErrorKind::Receive, errno);
            return;
        }
        m_received = QByteArray(buffer.data(), received);
        m_receivedAt = NowMicroseconds();
    }
    emit readReady(this);
}

void Connection::flushQueue() {
    if (!isConnected())
        return;
    if (const int error = m_queue.sendTo(m_descriptor)) {
        end(SocketErrorKind::Send, error);
        return;
    }
    updateInterest();
    updateBacklog();
}

void Connection::updateBacklog() {
    const qint64 queued = m_queue.bytes();
    const bool backlogged = m_backlogged ? queued >= kBacklogLow : queued > kBacklogHigh;
    if (backlogged == m_backlogged)
        return;
    m_backlogged = backlogged;
    emit backlogChanged(this, backlogged);
}

void Connection::updateInterest() {
    const bool open = isConnected();
    if (const int error = m_watch.setInterest(open && !m_readingPaused, open && !m_queue.empty()))
        endLater(error);
}

// The owner hears of the end while the connection is still open and its peer readable; the
// socket is closed once the owner has had its say. A peer that only ended its sending still
// gets what waits for it.
void Connection::end(SocketErrorKind kind, int systemError) {
    if (m_ending)
        return;
    m_ending = true;
    m_endError = systemError;
    if (systemError == 0 && !m_queue.empty())
        handOverToDrain();
    else
        updateInterest();
    const int descriptor = m_descriptor;
    emit ended(this, kind, systemError);
    // The owner may have closed it already, or even attached a new connection.
    if (m_ending && m_descriptor == descriptor)
        close();
}

// The drain lives with the owner of the connection, which may release this object at once. It
// keeps the socket's place in the epoll set.
void Connection::handOverToDrain() {
    new DrainingSend(std::exchange(m_descriptor, -1), std::move(m_watch),
                     std::exchange(m_queue, {}), m_drainTimeoutMs, m_peer, m_drainBudget, parent());
    updateBacklog();
}

// A socket the epoll set cannot watch would never be heard of again; it ends as a failed read
// once its owner has had the events of the moment.
void Connection::endLater(int systemError) {
    QTimer::singleShot(0, this, [this, systemError, connection = m_connectionId] {
        if (isConnected() && m_connectionId == connection)
            end(SocketErrorKind::Receive, systemError);
    });
}
