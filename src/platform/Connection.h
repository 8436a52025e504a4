#pragma once

#include "common/PeerText.h"
#include "platform/ConnectionOptions.h"
#include "platform/DrainBudget.h"
#include "platform/SendQueue.h"
#include "platform/SocketError.h"
#include "platform/SocketWatch.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

// One TCP connection: a device connection of the listener, or the upstream link's connection.
// Bytes handed to sendBlock are never dropped: what the system does not take at once waits in
// order and goes out when the socket can take it, also after the peer has ended its sending
// (the connection has ended for its owner by then; see DrainingSend). The owner learns of
// data, of the end of the connection and of a growing send queue through signals, and turns
// them into its events.
class Connection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Connection)

public:
    // A send queue above this pauses whoever feeds the connection...
    static constexpr qint64 kBacklogHigh = qint64{4} * 1024 * 1024;
    // ...until it has drained below this.
    static constexpr qint64 kBacklogLow = qint64{1} * 1024 * 1024;
    // The most one read takes, so that every pane line stays quick to lay out.
    static constexpr qint64 kMaxBlock = qint64{32} * 1024;

    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    // The peer as it was when the connection was established; the empty address and port 0
    // when it never was. Kept after the connection has ended, so every line can name it.
    const PeerText& peer() const { return m_peer; }
    QString remoteAddress() const { return m_peer.address; }
    quint16 remotePort() const { return m_peer.port; }
    // This end's address and port, kept like the peer's.
    const PeerText& local() const { return m_local; }
    // Tells this connection from every other one of the program's life; 0 before the first
    // connection and after forgetPeer.
    quint64 connectionId() const { return m_connectionId; }
    // The system error that ended the connection; 0 while it lasts and for an orderly end.
    int endError() const { return m_endError; }

    // Established and not ending.
    bool isConnected() const;

    // The block that the read behind this ReadReady took: everything the system held for the
    // connection, at most kMaxBlock. Empty when there is none (asked twice, or not
    // established).
    QByteArray takeBlock();
    // When the block behind this ReadReady was read, in microseconds since the epoch.
    qint64 receivedAt() const { return m_receivedAt; }

    // Sends the whole block, queueing what the system does not take at once. Does nothing on
    // a connection that is not established. A failing send ends the connection before this
    // returns.
    void sendBlock(const QByteArray& block);

    // Queues the block on a connection that is still being established; it goes out first
    // once the connection is attached, and is dropped with the queue by close().
    void hold(const QByteArray& block);

    qint64 queuedBytes() const { return m_queue.bytes(); }
    // What waits for the peer; on a connection just attached, what was held for it.
    const std::deque<QByteArray>& queuedBlocks() const { return m_queue.blocks(); }
    bool isBacklogged() const { return m_backlogged; }

    // While paused, nothing is read: the system's receive buffer fills and TCP slows the peer.
    void setReadingPaused(bool paused);

    // Takes over an established, non-blocking socket (the object holds none), applies the
    // options and starts sending what was held. What waits when the peer ends goes to a drain
    // that counts toward drains (may be null: no bound).
    void attach(int descriptor, PeerText peer, const ConnectionOptions& options,
                DrainBudget* drains);
    // Closes the socket without any event and drops the send queue. The peer stays readable.
    void close();
    // Ends the connection from this side as if the peer had ended it: the owner hears of an
    // orderly end at once. In order, what waits still goes out before the close (a drain
    // takes it); reset, what waits is dropped and the peer is reset.
    void endHere(bool reset);
    // Forgets the peer of an earlier connection before a new attempt.
    void forgetPeer();

signals:
    // Data, or the end of the connection, waits to be read.
    void readReady(Connection* socket);
    // The connection has ended: by the peer's orderly close (systemError 0) or by an error.
    void ended(Connection* socket, SocketErrorKind kind, int systemError);
    // The send queue passed kBacklogHigh (true) or drained below kBacklogLow (false).
    void backlogChanged(Connection* socket, bool backlogged);

private:
    void onReadable();
    void flushQueue();
    void updateBacklog();
    void updateInterest();
    void end(SocketErrorKind kind, int systemError);
    void endLater(int systemError);
    void handOverToDrain();

    int m_descriptor = -1;
    quint64 m_connectionId = 0;
    int m_endError = 0;
    int m_drainTimeoutMs = 0;
    QPointer<DrainBudget> m_drainBudget;
    qint64 m_receivedAt = 0;
    bool m_ending = false;
    bool m_readingPaused = false;
    bool m_backlogged = false;
    PeerText m_peer;
    PeerText m_local;
    SocketWatch m_watch;
    QByteArray m_received;
    SendQueue m_queue;
};
