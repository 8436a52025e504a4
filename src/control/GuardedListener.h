#pragma once

#include "control/RequestAdmission.h"
#include "control/RequestHead.h"
#include "control/WrongTokenPace.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// The control interface's listening socket, with a guard on every connection it accepts, in
// front of the HTTP server that reads them. The guard sees each arrival before the server does
// and reads every request's head itself: a head that is not one the interface reads, or larger
// than 16 KiB, or without the interface's Host and the token, is refused before the server reads
// any of it, and a body is read only for a request that was let in. Whatever a client sends or
// fails to read, the interface holds a bounded number of connections, each with a bounded
// request and a bounded answer waiting to go out, and none of them for long without progress.
class GuardedListener final : public QTcpServer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GuardedListener)

public:
    static constexpr qsizetype kMaxConnections = 64;
    // Answers that a client does not read pile up no further than this.
    static constexpr qint64 kMaxUnsentBytes = qint64{16} * 1024 * 1024;
    // A request begun must arrive whole in this time; a connection without one is closed after
    // the longer idle time; an answer must make progress toward the client in the idle time.
    static constexpr int kRequestMs = 10000;
    static constexpr int kIdleMs = 30000;
    // After a refusal, what the client still sends is read and dropped this long, so that it
    // sees the answer rather than a reset.
    static constexpr int kLingerMs = 2000;
    // A connection this young has not yet had its turn to show its head: it is never evicted,
    // so that a burst of connections cannot push out a client whose request is on its way.
    static constexpr int kEvictableAfterMs = 100;

    explicit GuardedListener(const RequestAdmission& admission, QObject* parent = nullptr);

    // The HTTP server has the connection's request: what follows is the next one.
    void requestTaken(QTcpSocket* socket);
    // The connection waits for an answer the interface gives later: its time is not the
    // client's.
    void setAwaitingAnswer(QTcpSocket* socket, bool awaiting);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    enum class Reading { BetweenRequests, Head, Body, Refused };
    struct Watch {
        Reading reading = Reading::BetweenRequests;
        RequestHead head;
        bool awaitingAnswer = false;
        // A request of this connection was let in: it is a client of the interface's own.
        bool admitted = false;
        // Since the reading began, or the answer last made progress.
        QElapsedTimer since;
        QElapsedTimer accepted;
        qint64 unsentBytes = 0;
    };

    void bytesArrived(QTcpSocket* socket);
    void readHead(QTcpSocket* socket, Watch& watch);
    void sweep();
    bool isLate(const Watch& watch) const;
    // Answers with the status, after the delay, and closes, reading and dropping what still
    // comes.
    void refuse(QTcpSocket* socket, int status, int delayMs = 0);
    // Makes room for one more connection: one that no answer is owed to and that had its turn
    // goes, a stranger's before one of a client let in, the one that waited longest first;
    // false when none may go.
    bool evictOne();
    // Closes at once, with a reset, and frees the socket.
    void discard(QTcpSocket* socket);
    // Ends the sending side once the answer has gone out.
    static void close(QTcpSocket* socket);

    RequestAdmission m_admission;
    WrongTokenPace m_wrongTokens;
    QHash<QTcpSocket*, Watch> m_watches;
    QTimer m_sweep;
};
