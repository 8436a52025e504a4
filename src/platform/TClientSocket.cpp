#include "platform/TClientSocket.h"

#include "platform/DrainingSend.h"
#include "platform/SocketAddress.h"
#include "platform/TCustomWinSocket.h"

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

TClientSocket::TClientSocket(QObject* parent)
    : QObject(parent), m_socket(new TCustomWinSocket(this)) {
    connect(m_socket, &TCustomWinSocket::ReadReady, this, &TClientSocket::OnRead);
    connect(m_socket, &TCustomWinSocket::Ended, this, &TClientSocket::onEnded);
    connect(m_socket, &TCustomWinSocket::BacklogChanged, this,
            [this](TCustomWinSocket*, bool backlogged) { emit OnBacklog(backlogged); });
}

TClientSocket::~TClientSocket() {
    dropAttempt();
}

void TClientSocket::setAddress(const QString& address) {
    refuseWhileActive(Active());
    m_target = address;
    m_targetIsHost = false;
}

void TClientSocket::setHost(const QString& host) {
    refuseWhileActive(Active());
    m_target = host;
    m_targetIsHost = true;
}

void TClientSocket::setPort(qint32 port) {
    refuseWhileActive(Active());
    m_port = port;
}

void TClientSocket::Open() {
    if (Active())
        return;
    dropAttempt();
    if (m_target.isEmpty()) {
        failAttempt(TErrorEvent::eeLookup, SocketError(SocketErrorCode::EmptyTarget,
                                                       QStringLiteral("no target"), "connect"));
        return;
    }
    if (m_targetIsHost) {
        m_state = State::Resolving;
        m_lookupId = QHostInfo::lookupHost(m_target, this, &TClientSocket::lookedUp);
        return;
    }
    m_state = State::Connecting;
    const std::optional<quint32> address = ParseNumericAddress(m_target);
    if (!address) {
        failLater(TErrorEvent::eeConnect,
                  SocketError(SocketErrorCode::AddressNotAvailable,
                              QStringLiteral("not an IPv4 address"), "connect"));
        return;
    }
    connectTo(*address);
}

void TClientSocket::Close() {
    if (!Active()) {
        dropHeld();
        return;
    }
    m_state = State::Inactive;
    const quint64 attempt = m_attempt;
    emit OnDisconnect(m_socket);
    // A handler may have opened the link again already; its new attempt is left alone.
    if (attempt == m_attempt)
        m_socket->close();
}

void TClientSocket::SendWhenConnected(const QByteArray& block) {
    if (!Connecting() || block.isEmpty())
        return;
    m_socket->Hold(block);
    ++m_heldBlocks;
}

void TClientSocket::DropEndedConnections() {
    qDeleteAll(findChildren<DrainingSend*>(Qt::FindDirectChildrenOnly));
}

void TClientSocket::setReadingPaused(bool paused) {
    m_socket->setReadingPaused(paused);
}

void TClientSocket::dropAttempt() {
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

void TClientSocket::lookedUp(const QHostInfo& answer) {
    if (m_state != State::Resolving || answer.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    if (answer.error() != QHostInfo::NoError) {
        failAttempt(TErrorEvent::eeLookup, lookupError(answer));
        return;
    }
    const QList<QHostAddress> addresses = answer.addresses();
    const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
        return a.protocol() == QAbstractSocket::IPv4Protocol;
    });
    if (ipv4 == addresses.end()) {
        failAttempt(
            TErrorEvent::eeLookup,
            SocketError(SocketErrorCode::NoData, QStringLiteral("no IPv4 address"), "getaddrinfo"));
        return;
    }
    m_state = State::Connecting;
    connectTo(ipv4->toIPv4Address());
}

// Starts a non-blocking connect; the outcome arrives when the socket turns writable, or, where
// the system refuses a socket or the connect at once (descriptors exhausted, no route), as a
// queued error like any other failed attempt, so the blocks held for it are dropped with it.
void TClientSocket::connectTo(quint32 address) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        failLater(TErrorEvent::eeConnect, SocketError(errno, "socket"));
        return;
    }
    SetNoDelay(descriptor);
    m_connectAddress = address;
    const sockaddr_in target = IPv4Address(address, static_cast<quint16>(m_port));
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
        errno != EINPROGRESS) {
        const int error = errno;
        ::close(descriptor);
        failLater(TErrorEvent::eeConnect, SocketError(error, "connect"));
        return;
    }
    if (const int error =
            m_connectWatch.start(descriptor, {{}, [this] { onConnectFinished(); }}, false, true)) {
        ::close(descriptor);
        failLater(TErrorEvent::eeConnect, SocketError(error, "epoll_ctl"));
        return;
    }
    m_connectDescriptor = descriptor;
}

void TClientSocket::onConnectFinished() {
    m_connectWatch.stop();
    const int descriptor = std::exchange(m_connectDescriptor, -1);
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        ::close(descriptor);
        failAttempt(TErrorEvent::eeConnect, SocketError(error, "connect"));
        return;
    }
    m_state = State::Connected;
    m_heldBlocks = 0;
    m_socket->attach(descriptor,
                     PeerOf(IPv4Address(m_connectAddress, static_cast<quint16>(m_port))), m_options,
                     m_drainBudget);
    emit OnConnect(m_socket);
}

// A failed lookup (or an empty target) ends with a disconnect event; a failed connect does
// not. Either way what was held for the attempt is dropped.
void TClientSocket::failAttempt(TErrorEvent kind, const SocketError& error) {
    m_state = State::Inactive;
    const quint64 attempt = m_attempt;
    reportError(kind, error);
    // A handler that opened the link again has dropped what was held already.
    if (attempt == m_attempt)
        dropHeld();
    if (kind == TErrorEvent::eeLookup)
        emit OnDisconnect(m_socket);
}

void TClientSocket::failLater(TErrorEvent kind, const SocketError& error) {
    QTimer::singleShot(0, this, [this, kind, error, attempt = m_attempt] {
        if (attempt == m_attempt && Connecting())
            failAttempt(kind, error);
    });
}

// Closes the connection object; what it held for an attempt is reported as dropped.
void TClientSocket::dropHeld() {
    const int blocks = std::exchange(m_heldBlocks, 0);
    const qint64 bytes = m_socket->Connected() ? 0 : m_socket->QueuedBytes();
    m_socket->close();
    if (blocks > 0 && bytes > 0)
        emit OnHeldDropped(blocks, bytes);
}

void TClientSocket::onEnded(TCustomWinSocket*, TErrorEvent kind, int systemError) {
    if (systemError != 0)
        reportError(kind, SocketError(systemError, kind == TErrorEvent::eeSend ? "send" : "recv"));
    m_state = State::Inactive;
    emit OnDisconnect(m_socket);
}

void TClientSocket::reportError(TErrorEvent kind, const SocketError& error) {
    int errorCode = error.code();
    emit OnError(m_socket, kind, errorCode);
    if (errorCode != 0)
        emit OnFailure(error.message());
}
