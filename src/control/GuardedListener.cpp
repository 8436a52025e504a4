/*
 * Moves each connection through the states BetweenRequests, Head and Body and back, or off to
 * Refused. Arriving bytes drive it through bytesArrived and readHead; requestTaken must be called
 * to bring it back to BetweenRequests, and setAwaitingAnswer when an answer comes later. A
 * repeating timer runs sweep, which ends connections that are late for their state. These share
 * m_watches, whose entries go with discard or the socket's destruction, so bytesArrived,
 * requestTaken and setAwaitingAnswer look the socket up first and return when it is gone.
 */
#include "control/GuardedListener.h"

#include "control/RefusalAnswer.h"

#include <QTcpSocket>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Time limits are checked only on this tick, so they act up to about half a second late.
constexpr int kSweepMs = 500;

// What a connection may hold unread: while its head comes, the head; once let in, the request.
constexpr qint64 kHeadBufferBytes = RequestHead::kMaxBytes + 1;
constexpr qint64 kRequestBufferBytes = RequestHead::kMaxBytes + RequestAdmission::kMaxBodyBytes + 1;

} // namespace

GuardedListener::GuardedListener(const RequestAdmission& admission, QObject* parent)
    : QTcpServer(parent), m_admission(admission) {
    m_sweep.setInterval(kSweepMs);
    connect(&m_sweep, &QTimer::timeout, this, &GuardedListener::sweep);
    m_sweep.start();
}

// The guard's own reading is connected before the HTTP server's, so it sees each arrival
// before the server parses it, and can refuse it before the server has it.
void GuardedListener::incomingConnection(qintptr descriptor) {
    // At the limit evictOne must free a place first; if it can't, no socket owns the descriptor
    // yet, so it is closed here.
    if (m_watches.size() >= kMaxConnections && !evictOne()) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // RequestHead keeps 16384 bytes and reports TooLarge on the next one. Without the extra byte
    // the buffer would fill up with the head still Incomplete, and the client would wait for the
    // sweep.
    socket->setReadBufferSize(kHeadBufferBytes);
    Watch& watch = m_watches[socket];
    watch.since.start();
    watch.accepted.start();
    connect(socket, &QIODevice::readyRead, this, [this, socket] { bytesArrived(socket); });
    // The object is no longer a QTcpSocket when this signal comes; the pointer serves only as a
    // key.
    connect(socket, &QObject::destroyed, this,
            [this, socket] { m_watches.remove(static_cast<QTcpSocket*>(socket)); });
    addPendingConnection(socket);
}

void GuardedListener::bytesArrived(QTcpSocket* socket) {
    const auto found = m_watches.find(socket);
    if (found == m_watches.end())
        return;
    Watch& watch = *found;
    if (watch.reading == Reading::Refused) {
        if (socket->isTransactionStarted())
            socket->commitTransaction();
        socket->readAll();
        return;
    }
    if (socket->bytesToWrite() > kMaxUnsentBytes) {
        discard(socket);
        return;
    }
    // The first bytes after a finished request begin the next one, with a fresh head and clock. In
    // Body neither branch runs, and the bytes are left to the server.
    if (watch.reading == Reading::BetweenRequests) {
        watch.reading = Reading::Head;
        watch.head = RequestHead();
        watch.since.start();
    }
    if (watch.reading == Reading::Head)
        readHead(socket, watch);
}

// The server has read what came before, so what is available now is what it reads next. It
// reads what belongs to the head too, and nothing of a request the guard has refused.
void GuardedListener::readHead(QTcpSocket* socket, Watch& watch) {
    watch.head.take(socket->peek(socket->bytesAvailable()));
    switch (watch.head.state()) {
    case RequestHead::State::Incomplete:
        return;
    case RequestHead::State::Malformed:
        refuse(socket, 400);
        return;
    case RequestHead::State::TooLarge:
        refuse(socket, 431);
        return;
    case RequestHead::State::Complete:
        break;
    }
    const int refusal = m_admission.judge(watch.head, serverPort());
    if (refusal != 0) {
        refuse(socket, refusal, refusal == 401 ? m_wrongTokens.delayForNextRefusal() : 0);
        return;
    }
    watch.reading = Reading::Body;
    watch.admitted = true;
    socket->setReadBufferSize(kRequestBufferBytes);
}

// Without this call the connection stays in Body, and sweep treats it as late after 10 s even
// while its answer is being made.
void GuardedListener::requestTaken(QTcpSocket* socket) {
    const auto found = m_watches.find(socket);
    if (found == m_watches.end() || found->reading == Reading::Refused)
        return;
    found->reading = Reading::BetweenRequests;
    found->since.start();
    socket->setReadBufferSize(kHeadBufferBytes);
}

void GuardedListener::setAwaitingAnswer(QTcpSocket* socket, bool awaiting) {
    const auto found = m_watches.find(socket);
    if (found == m_watches.end() || found->reading == Reading::Refused)
        return;
    found->awaitingAnswer = awaiting;
    found->since.start();
}

bool GuardedListener::isLate(const Watch& watch) const {
    const qint64 elapsed = watch.since.elapsed();
    switch (watch.reading) {
    case Reading::Head:
    case Reading::Body:
        return elapsed > kRequestMs;
    case Reading::BetweenRequests:
        return !watch.awaitingAnswer && elapsed > kIdleMs;
    case Reading::Refused:
        return elapsed > kLingerMs;
    }
    return false;
}

void GuardedListener::sweep() {
    QList<QTcpSocket*> overdue;
    for (auto watch = m_watches.begin(); watch != m_watches.end(); ++watch) {
        QTcpSocket* socket = watch.key();
        const qint64 unsent = socket->bytesToWrite();
        // Progress is a backlog that begins or shrinks: going from 0 to 500 bytes or from 500 to
        // 300 restarts the clock, staying at 300 or growing to 900 does not.
        if (unsent < watch->unsentBytes || (unsent > 0 && watch->unsentBytes == 0))
            watch->since.start();
        watch->unsentBytes = unsent;
        if (isLate(*watch))
            overdue.append(socket);
    }
    // Acts only after the loop above, since discard removes entries from the hash being walked. A
    // 408 goes only to a client midway in a request with nothing unsent; otherwise it would follow
    // an unfinished answer.
    for (QTcpSocket* socket : overdue) {
        const Reading reading = m_watches.value(socket).reading;
        if (reading != Reading::Refused && reading != Reading::BetweenRequests &&
            socket->bytesToWrite() == 0)
            refuse(socket, 408);
        else
            discard(socket);
    }
}

// The HTTP server reads the connection no more: its reading is disconnected, and the guard
// drops what comes until the linger ends or the client closes.
void GuardedListener::refuse(QTcpSocket* socket, int status, int delayMs) {
    Watch& watch = m_watches[socket];
    watch.reading = Reading::Refused;
    watch.since.start();
    // The null receiver drops the guard's own slot along with the server's, so the guard's is
    // connected again.
    disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    connect(socket, &QIODevice::readyRead, this, [this, socket] { bytesArrived(socket); });
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    socket->readAll();
    socket->setReadBufferSize(0);
    connect(socket, &QIODevice::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            close(socket);
    });
    if (delayMs == 0)
        socket->write(RefusalAnswer(status));
    else
        QTimer::singleShot(delayMs, socket,
                           [socket, status] { socket->write(RefusalAnswer(status)); });
}

void GuardedListener::discard(QTcpSocket* socket) {
    m_watches.remove(socket);
    disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    socket->abort();
    // Runs at times inside the socket's own readyRead, so the object may not be deleted on the
    // spot.
    socket->deleteLater();
}

// Only the sending half ends: the client sees the answer's end while its bytes are still drained,
// until sweep discards the socket after the linger.
void GuardedListener::close(QTcpSocket* socket) {
    ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
}

bool GuardedListener::evictOne() {
    QTcpSocket* chosen = nullptr;
    const Watch* chosenWatch = nullptr;
    for (auto watch = m_watches.cbegin(); watch != m_watches.cend(); ++watch) {
        if (watch->awaitingAnswer || watch->accepted.elapsed() < kEvictableAfterMs)
            continue;
        // A stranger waiting 1 s goes before an admitted client waiting 20 s; the waiting time
        // decides only between two of the same kind.
        const bool better = !chosenWatch || (chosenWatch->admitted && !watch->admitted) ||
                            (chosenWatch->admitted == watch->admitted &&
                             watch->since.elapsed() > chosenWatch->since.elapsed());
        if (better) {
            chosen = watch.key();
            chosenWatch = &*watch;
        }
    }
    if (chosen)
        discard(chosen);
    return chosen != nullptr;
}
