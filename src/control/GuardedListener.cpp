#include "control/GuardedListener.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <sys/socket.h>

namespace {

constexpr int kSweepMs = 500;

QByteArray refusal(int status) {
    const bool tooLarge = status == 413;
    const QByteArray reason = tooLarge ? "Payload Too Large" : "Request Timeout";
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                   tooLarge ? QStringLiteral("request larger than 2 MiB")
                                            : QStringLiteral("request not complete in time")}})
            .toJson(QJsonDocument::Compact);
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

GuardedListener::GuardedListener(QObject* parent) : QTcpServer(parent) {
    m_sweep.setInterval(kSweepMs);
    connect(&m_sweep, &QTimer::timeout, this, &GuardedListener::sweep);
    m_sweep.start();
}

// The guard's own reading is connected before the HTTP server's, so it sees each arrival
// before the server parses it.
void GuardedListener::incomingConnection(qintptr descriptor) {
    if (m_watches.size() >= kMaxConnections)
        evictOne();
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The server keeps a request's bytes in the socket until it is whole; beyond the bound the
    // socket stops reading, and the guard refuses the request.
    socket->setReadBufferSize(kMaxRequestBytes + 1);
    Watch& watch = m_watches[socket];
    watch.since.start();
    connect(socket, &QIODevice::readyRead, this, [this, socket] { bytesArrived(socket); });
    connect(socket, &QObject::destroyed, this,
            [this, socket] { m_watches.remove(static_cast<QTcpSocket*>(socket)); });
    addPendingConnection(socket);
}

void GuardedListener::bytesArrived(QTcpSocket* socket) {
    const auto found = m_watches.find(socket);
    if (found == m_watches.end())
        return;
    Watch& watch = *found;
    if (watch.phase == Phase::Refused) {
        if (socket->isTransactionStarted())
            socket->commitTransaction();
        socket->readAll();
        return;
    }
    if (socket->bytesToWrite() > kMaxUnsentBytes) {
        drop(socket);
        return;
    }
    if (watch.phase == Phase::Idle) {
        watch.phase = Phase::Requesting;
        watch.since.start();
    }
    watch.requestBytes += socket->bytesAvailable();
    if (watch.requestBytes > kMaxRequestBytes)
        refuse(socket, 413);
}

void GuardedListener::requestTaken(QTcpSocket* socket) {
    const auto found = m_watches.find(socket);
    if (found == m_watches.end() || found->phase == Phase::Refused)
        return;
    found->phase = Phase::Idle;
    found->requestBytes = socket->bytesAvailable();
    found->since.start();
}

void GuardedListener::setAwaitingAnswer(QTcpSocket* socket, bool awaiting) {
    const auto found = m_watches.find(socket);
    if (found == m_watches.end() || found->phase == Phase::Refused)
        return;
    found->phase = awaiting ? Phase::AwaitingAnswer : Phase::Idle;
    found->since.start();
}

void GuardedListener::sweep() {
    QList<QTcpSocket*> overdue;
    for (auto watch = m_watches.begin(); watch != m_watches.end(); ++watch) {
        QTcpSocket* socket = watch.key();
        const qint64 unsent = socket->bytesToWrite();
        if (unsent < watch->unsentBytes || (unsent > 0 && watch->unsentBytes == 0))
            watch->since.start();
        watch->unsentBytes = unsent;
        const qint64 elapsed = watch->since.elapsed();
        const bool late = (watch->phase == Phase::Requesting && elapsed > kRequestMs) ||
                          (watch->phase == Phase::Idle && elapsed > kIdleMs) ||
                          (watch->phase == Phase::Refused && elapsed > kLingerMs);
        if (late)
            overdue.append(socket);
    }
    for (QTcpSocket* socket : overdue) {
        const Phase phase = m_watches.value(socket).phase;
        if (phase == Phase::Requesting && socket->bytesToWrite() == 0)
            refuse(socket, 408);
        else
            socket->abort();
    }
}

// The HTTP server reads the connection no more: its reading is disconnected, and the guard
// drops what comes until the linger ends or the client closes.
void GuardedListener::refuse(QTcpSocket* socket, int status) {
    Watch& watch = m_watches[socket];
    watch.phase = Phase::Refused;
    watch.since.start();
    disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    connect(socket, &QIODevice::readyRead, this, [this, socket] { bytesArrived(socket); });
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    socket->readAll();
    socket->setReadBufferSize(0);
    socket->write(refusal(status));
    connect(socket, &QIODevice::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            close(socket);
    });
}

void GuardedListener::drop(QTcpSocket* socket) {
    disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    socket->abort();
}

void GuardedListener::close(QTcpSocket* socket) {
    ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
}

void GuardedListener::evictOne() {
    QTcpSocket* oldest = nullptr;
    qint64 oldestElapsed = -1;
    for (auto watch = m_watches.cbegin(); watch != m_watches.cend(); ++watch) {
        if (watch->phase != Phase::AwaitingAnswer && watch->since.elapsed() > oldestElapsed) {
            oldest = watch.key();
            oldestElapsed = watch->since.elapsed();
        }
    }
    if (oldest)
        oldest->abort();
}
