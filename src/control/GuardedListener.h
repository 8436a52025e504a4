#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// The control interface's listening socket, with a guard on every connection it accepts, in
// front of the HTTP server that reads them: whatever a client sends or fails to read, the
// interface holds a bounded number of connections, each with a bounded request and a bounded
// answer waiting to go out, and none of them for long without progress. A request too large is
// answered 413, one that takes too long to arrive 408, and either connection is closed.
class GuardedListener final : public QTcpServer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GuardedListener)

public:
    static constexpr qsizetype kMaxConnections = 64;
    // A request's body may hold 2 MiB; its line and headers get room besides.
    static constexpr qsizetype kMaxBodyBytes = qsizetype{2} * 1024 * 1024;
    static constexpr qsizetype kMaxRequestBytes = kMaxBodyBytes + qsizetype{64} * 1024;
    // Answers that a client does not read pile up no further than this.
    static constexpr qint64 kMaxUnsentBytes = qint64{16} * 1024 * 1024;
    // A request begun must arrive whole in this time; a connection without one is closed after
    // the longer idle time; an answer must make progress toward the client in the idle time.
    static constexpr int kRequestMs = 10000;
    static constexpr int kIdleMs = 30000;
    // After a refusal, what the client still sends is read and dropped this long, so that it
    // sees the answer rather than a reset.
    static constexpr int kLingerMs = 2000;

    explicit GuardedListener(QObject* parent = nullptr);

    // The HTTP server has the connection's request: its bytes and its time start over.
    void requestTaken(QTcpSocket* socket);
    // The connection waits for an answer the interface gives later: its time is not the
    // client's.
    void setAwaitingAnswer(QTcpSocket* socket, bool awaiting);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    enum class Phase { Idle, Requesting, AwaitingAnswer, Refused };
    struct Watch {
        Phase phase = Phase::Idle;
        qsizetype requestBytes = 0;
        // Since the phase began, or the answer last made progress.
        QElapsedTimer since;
        qint64 unsentBytes = 0;
    };

    void bytesArrived(QTcpSocket* socket);
    void sweep();
    // Answers with the status and closes, reading and dropping what still comes.
    void refuse(QTcpSocket* socket, int status);
    // Makes room for one more connection: the one that has waited longest without an answer
    // owed to it goes.
    void evictOne();
    // Closes at once, with a reset, where no answer is owed or none can be given.
    static void drop(QTcpSocket* socket);
    // Ends the sending side once the answer has gone out.
    static void close(QTcpSocket* socket);

    QHash<QTcpSocket*, Watch> m_watches;
    QTimer m_sweep;
};
