#include "platform/TServerSocket.h"

#include "platform/DrainingSend.h"
#include "platform/SocketAddress.h"
#include "platform/TCustomWinSocket.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Accepting is paused this long when the process is out of descriptors, instead of spinning
// on a listening socket that stays readable.
constexpr int kAcceptRetryMs = 100;
// Connections taken per wake-up, so a flood of connects cannot starve the other events.
constexpr int kAcceptsPerWakeUp = 64;

bool isOutOfResources(int systemError) {
    return systemError == EMFILE || systemError == ENFILE || systemError == ENOBUFS ||
           systemError == ENOMEM;
}

} // namespace

TServerSocket::TServerSocket(QObject* parent) : QObject(parent) {
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(kAcceptRetryMs);
    connect(&m_acceptRetry, &QTimer::timeout, this, &TServerSocket::resumeAccepting);
}

TServerSocket::~TServerSocket() {
    Close();
}

void TServerSocket::setPort(qint32 port) {
    if (Active())
        throw Failure(QStringLiteral("Can't change value while socket is active"));
    m_port = port;
}

quint16 TServerSocket::ListeningPort() const {
    return Active() ? LocalPortOf(m_descriptor) : 0;
}

void TServerSocket::Open() {
    if (Active())
        return;
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        throw SocketError(errno, "socket");
    // Without it a restart could not listen again while the last connections linger.
    const int reuse = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in address = AnyIPv4(static_cast<quint16>(m_port));
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(descriptor);
        throw SocketError(error, "bind");
    }
    if (::listen(descriptor, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(descriptor);
        throw SocketError(error, "listen");
    }
    if (const int error =
            m_acceptWatch.start(descriptor, {[this] { acceptPending(); }, {}}, true, false)) {
        ::close(descriptor);
        throw SocketError(error, "epoll_ctl");
    }
    m_descriptor = descriptor;
}

void TServerSocket::Close() {
    const QList<TCustomWinSocket*> connections = std::exchange(m_connections, {});
    for (TCustomWinSocket* socket : connections) {
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
    qDeleteAll(findChildren<DrainingSend*>(Qt::FindDirectChildrenOnly));
    if (std::exchange(m_backloggedConnections, 0) > 0)
        emit OnBacklog(false);
    StopListening();
}

void TServerSocket::StopListening() {
    m_acceptStarved = false;
    m_acceptRetry.stop();
    m_acceptWatch.stop();
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

void TServerSocket::setReadingPaused(bool paused) {
    m_readingPaused = paused;
    for (TCustomWinSocket* socket : std::as_const(m_connections))
        socket->setReadingPaused(paused);
}

void TServerSocket::acceptPending() {
    for (int taken = 0; taken < kAcceptsPerWakeUp && Active(); ++taken) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int descriptor = ::accept4(m_descriptor, reinterpret_cast<sockaddr*>(&address),
                                         &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            m_acceptStarved = false;
            adopt(descriptor, address);
            continue;
        }
        const int error = errno;
        if (error == ECONNABORTED || error == EINTR)
            continue;
        if (isOutOfResources(error))
            starveAccepting(error);
        // Nothing pending, or nothing to be done now: the next wake-up tries again.
        return;
    }
}

void TServerSocket::adopt(int descriptor, const sockaddr_in& address) {
    SetNoDelay(descriptor);
    auto* socket = new TCustomWinSocket(this);
    socket->setReadingPaused(m_readingPaused);
    socket->attach(descriptor, PeerOf(address), m_options, m_drainBudget);
    connect(socket, &TCustomWinSocket::ReadReady, this, &TServerSocket::OnClientRead);
    connect(socket, &TCustomWinSocket::Ended, this, &TServerSocket::onEnded);
    connect(socket, &TCustomWinSocket::BacklogChanged, this, &TServerSocket::onBacklogChanged);
    m_connections.append(socket);
    emit OnClientConnect(socket);
    if (m_connections.contains(socket))
        emit OnAccept(socket);
}

// An end that came with an error is reported as such and then, like an orderly close, as a
// disconnect; either way the connection is over and leaves the list.
void TServerSocket::onEnded(TCustomWinSocket* socket, TErrorEvent kind, int systemError) {
    if (systemError != 0) {
        int errorCode = SocketErrorCodeOf(systemError);
        emit OnClientError(socket, kind, errorCode);
        if (errorCode != 0)
            emit OnFailure(
                SocketError(systemError, kind == TErrorEvent::eeSend ? "send" : "recv").message());
    }
    emit OnClientDisconnect(socket);
    release(socket);
}

void TServerSocket::onBacklogChanged(TCustomWinSocket*, bool backlogged) {
    const int before = m_backloggedConnections;
    m_backloggedConnections += backlogged ? 1 : -1;
    if ((before == 0) != (m_backloggedConnections == 0))
        emit OnBacklog(m_backloggedConnections > 0);
}

void TServerSocket::release(TCustomWinSocket* socket) {
    if (!m_connections.removeOne(socket))
        return;
    socket->close();
    socket->disconnect(this);
    socket->deleteLater();
}

// Devices wait in the system's queue until descriptors are free again. The first failure of
// an episode is reported; the retries that follow until an accept succeeds are not.
void TServerSocket::starveAccepting(int systemError) {
    if (!std::exchange(m_acceptStarved, true))
        emit OnAcceptError(SocketErrorCodeOf(systemError));
    if (!Active())
        return;
    m_acceptWatch.setInterest(false, false);
    m_acceptRetry.start();
}

void TServerSocket::resumeAccepting() {
    if (m_acceptWatch.setInterest(true, false) != 0)
        m_acceptRetry.start();
}
