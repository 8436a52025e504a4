#include "platform/Listener.h"

#include "platform/Connection.h"
#include "platform/DrainingSend.h"
#include "platform/SocketAddress.h"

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

Listener::Listener(QObject* parent) : QObject(parent) {
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(kAcceptRetryMs);
    connect(&m_acceptRetry, &QTimer::timeout, this, &Listener::resumeAccepting);
}

Listener::~Listener() {
    close();
}

void Listener::setPort(qint32 port) {
    if (isActive())
        throw Failure(QStringLiteral("Can't change value while socket is active"));
    m_port = port;
}

quint16 Listener::listeningPort() const {
    return isActive() ? LocalPortOf(m_descriptor) : 0;
}

void Listener::open() {
    if (isActive())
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

void Listener::close() {
    const QList<Connection*> connections = std::exchange(m_connections, {});
    for (Connection* socket : connections) {
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
    qDeleteAll(findChildren<DrainingSend*>(Qt::FindDirectChildrenOnly));
    if (std::exchange(m_backloggedConnections, 0) > 0)
        emit backlogChanged(false);
    stopListening();
}

void Listener::stopListening() {
    m_acceptStarved = false;
    m_acceptRetry.stop();
    m_acceptWatch.stop();
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

void Listener::setReadingPaused(bool paused) {
    m_readingPaused = paused;
    for (Connection* socket : std::as_const(m_connections))
        socket->setReadingPaused(paused);
}

void Listener::acceptPending() {
    for (int taken = 0; taken < kAcceptsPerWakeUp && isActive(); ++taken) {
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

void Listener::adopt(int descriptor, const sockaddr_in& address) {
    SetNoDelay(descriptor);
    auto* socket = new Connection(this);
    socket->setReadingPaused(m_readingPaused);
    socket->attach(descriptor, PeerOf(address), m_options, m_drainBudget);
    connect(socket, &Connection::readReady, this, &Listener::clientBlockArrived);
    connect(socket, &Connection::ended, this, &Listener::onEnded);
    connect(socket, &Connection::backlogChanged, this, &Listener::onBacklogChanged);
    m_connections.append(socket);
    emit clientConnected(socket);
    if (m_connections.contains(socket))
        emit clientAccepted(socket);
}

// An end that came with an error is reported as such and then, like an orderly close, as a
// disconnect; either way the connection is over and leaves the list.
void Listener::onEnded(Connection* socket, SocketErrorKind kind, int systemError) {
    if (systemError != 0) {
        int errorCode = SocketErrorCodeOf(systemError);
        emit clientError(socket, kind, errorCode);
        if (errorCode != 0)
            emit failed(SocketError(systemError, kind == SocketErrorKind::Send ? "send" : "recv")
                            .message());
    }
    emit clientDisconnected(socket);
    release(socket);
}

void Listener::onBacklogChanged(Connection*, bool backlogged) {
    const int before = m_backloggedConnections;
    m_backloggedConnections += backlogged ? 1 : -1;
    if ((before == 0) != (m_backloggedConnections == 0))
        emit backlogChanged(m_backloggedConnections > 0);
}

void Listener::release(Connection* socket) {
    if (!m_connections.removeOne(socket))
        return;
    socket->close();
    socket->disconnect(this);
    socket->deleteLater();
}

// Devices wait in the system's queue until descriptors are free again. The first failure of
// an episode is reported; the retries that follow until an accept succeeds are not.
void Listener::starveAccepting(int systemError) {
    if (!std::exchange(m_acceptStarved, true))
        emit acceptFailed(SocketErrorCodeOf(systemError));
    if (!isActive())
        return;
    m_acceptWatch.setInterest(false, false);
    m_acceptRetry.start();
}

void Listener::resumeAccepting() {
    if (m_acceptWatch.setInterest(true, false) != 0)
        m_acceptRetry.start();
}
