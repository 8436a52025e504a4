#include "platform/UpstreamLink.h"

#include "platform/Connection.h"
#include "platform/DrainingSend.h"
#include "platform/SocketAddress.h"

#include <QTimer>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void refuseWhileActive(bool active) {
    if (active)
        throw Failure(QStringLiteral("Can't change value while socket is active"));
}

SocketError lookupError(const QHostInfo& answer) {
    const int code = answer.error() == QHostInfo::HostNotFound ? SocketErrorCode::HostNotFound
                                                               : SocketErrorCode::TryAgain;
    return SocketError(code, answer.errorString(), "getaddrinfo");
}

} // namespace

UpstreamLink::UpstreamLink(QObject* parent) : QObject(parent), m_socket(new Connection(this)) {
    connect(m_socket, &Connection::readReady, this, &UpstreamLink::blockArrived);
    connect(m_socket, &Connection::ended, this, &UpstreamLink::onEnded);
    connect(m_socket, &Connection::backlogChanged, this,
            [this](Connection*, bool backlogged) { emit backlogChanged(backlogged); });
}

UpstreamLink::~UpstreamLink() {
    dropAttempt();
}

void UpstreamLink::setAddress(const QString& address) {
    refuseWhileActive(isActive());
    m_target = address;
    m_targetIsHost = false;
}

void UpstreamLink::setHost(const QString& host) {
    refuseWhileActive(isActive());
    m_target = host;
    m_targetIsHost = true;
}

void UpstreamLink::setPort(qint32 port) {
    refuseWhileActive(isActive());
    m_port = port;
}

void UpstreamLink::open() {
    if (isActive())
        return;
    dropAttempt();
    if (m_target.isEmpty()) {
        failAttempt(SocketErrorKind::Lookup, SocketError(SocketErrorCode::EmptyTarget,
                                                         QStringLiteral("no target"), "connect"));
        return;
    }
    if (m_targetIsHost) {
        m_state = State::Resolving;
        m_lookupId = QHostInfo::lookupHost(m_target, this, &UpstreamLink::lookedUp);
        return;
    }
    m_state = State::Connecting;
    const std::optional<quint32> address = ParseNumericAddress(m_target);
    if (!address) {
        failLater(SocketErrorKind::Connect,
                  SocketError(SocketErrorCode::AddressNotAvailable,
                              QStringLiteral("not an IPv4 address"), "connect"));
        return;
    }
    connectTo(*address);
}

void UpstreamLink::close() {
    if (!isActive()) {
        dropHeld();
        return;
    }
    m_state = State::Inactive;
    const quint64 attempt = m_attempt;
    emit disconnected(m_socket);
    // A handler may have opened the link again already; its new attempt is left alone.
    if (attempt == m_attempt)
        m_socket->close();
}

void UpstreamLink::sendWhenConnected(const QByteArray& block) {
    if (!isConnecting() || block.isEmpty())
        return;
    m_socket->hold(block);
    ++m_heldBlocks;
}

void UpstreamLink::dropEndedConnections() {
    qDeleteAll(findChildren<DrainingSend*>(Qt::FindDirectChildrenOnly));
}

void UpstreamLink::setReadingPaused(bool paused) {
    m_socket->setReadingPaused(paused);
}

void UpstreamLink::dropAttempt() {
    // A lookup under way is not aborted (Qt leaks a little on every abort); its answer is
    // told apart by its id and ignored.
    ++m_attempt;
    m_lookupId = -1;
    m_connectWatch.stop();
    if (m_connectDescriptor >= 0)
        ::close(std::exchange(m_connectDescriptor, -1));
    dropHeld();
    m_socket->forgetPeer();
    m_state = State::Inactive;
}

void UpstreamLink::lookedUp(const QHostInfo& answer) {
    if (m_state != State::Resolving || answer.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    if (answer.error() != QHostInfo::NoError) {
        failAttempt(SocketErrorKind::Lookup, lookupError(answer));
        return;
    }
    const QList<QHostAddress> addresses = answer.addresses();
    const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
        return a.protocol() == QAbstractSocket::IPv4Protocol;
    });
    if (ipv4 == addresses.end()) {
        failAttempt(
            SocketErrorKind::Lookup,
            SocketError(SocketErrorCode::NoData, QStringLiteral("no IPv4 address"), "getaddrinfo"));
        return;
    }
    m_state = State::Connecting;
    connectTo(ipv4->toIPv4Address());
}

// Starts a non-blocking connect; the outcome arrives when the socket turns writable, or, where
// the system refuses a socket or the connect at once (descriptors exhausted, no route), as a
// queued error like any other failed attempt, so the blocks held for it are dropped with it.
void UpstreamLink::connectTo(quint32 address) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        failLater(SocketErrorKind::Connect, SocketError(errno, "socket"));
        return;
    }
    SetNoDelay(descriptor);
    m_connectAddress = address;
    const sockaddr_in target = IPv4Address(address, static_cast<quint16>(m_port));
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
        errno != EINPROGRESS) {
        const int error = errno;
        ::close(descriptor);
        failLater(SocketErrorKind::Connect, SocketError(error, "connect"));
        return;
    }
    if (const int error =
            m_connectWatch.start(descriptor, {{}, [this] { onConnectFinished(); }}, false, true)) {
        ::close(descriptor);
        failLater(SocketErrorKind::Connect, SocketError(error, "epoll_ctl"));
        return;
    }
    m_connectDescriptor = descriptor;
}

void UpstreamLink::onConnectFinished() {
    m_connectWatch.stop();
    const int descriptor = std::exchange(m_connectDescriptor, -1);
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        ::close(descriptor);
        failAttempt(SocketErrorKind::Connect, SocketError(error, "connect"));
        return;
    }
    m_state = State::Connected;
    m_heldBlocks = 0;
    m_socket->attach(descriptor,
                     PeerOf(IPv4Address(m_connectAddress, static_cast<quint16>(m_port))), m_options,
                     m_drainBudget);
    emit connected(m_socket);
}

// A failed lookup (or an empty target) ends with a disconnect event; a failed connect does
// not. Either way what was held for the attempt is dropped.
void UpstreamLink::failAttempt(SocketErrorKind kind, const SocketError& error) {
    m_state = State::Inactive;
    const quint64 attempt = m_attempt;
    reportError(kind, error);
    // A handler that opened the link again has dropped what was held already.
    if (attempt == m_attempt)
        dropHeld();
    if (kind == SocketErrorKind::Lookup)
        emit disconnected(m_socket);
}

void UpstreamLink::failLater(SocketErrorKind kind, const SocketError& error) {
    QTimer::singleShot(0, this, [this, kind, error, attempt = m_attempt] {
        if (attempt == m_attempt && isConnecting())
            failAttempt(kind, error);
    });
}

// Closes the connection object; what it held for an attempt is reported as dropped.
void UpstreamLink::dropHeld() {
    const int blocks = std::exchange(m_heldBlocks, 0);
    const qint64 bytes = m_socket->isConnected() ? 0 : m_socket->queuedBytes();
    m_socket->close();
    if (blocks > 0 && bytes > 0)
        emit heldBlocksDropped(blocks, bytes);
}

void UpstreamLink::onEnded(Connection*, SocketErrorKind kind, int systemError) {
    if (systemError != 0)
        reportError(kind,
                    SocketError(systemError, kind == SocketErrorKind::Send ? "send" : "recv"));
    m_state = State::Inactive;
    emit disconnected(m_socket);
}

void UpstreamLink::reportError(SocketErrorKind kind, const SocketError& error) {
    int errorCode = error.code();
    emit errorOccurred(m_socket, kind, errorCode);
    if (errorCode != 0)
        emit failed(error.message());
}
