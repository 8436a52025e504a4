#pragma once

#include "platform/ConnectionOptions.h"
#include "platform/DrainBudget.h"
#include "platform/SocketError.h"
#include "platform/SocketWatch.h"

#include <QHostInfo>
#include <QObject>
#include <QPointer>
#include <QString>

class Connection;

// The upstream link: one outgoing connection, aimed at a numeric IPv4 address or at a host name
// (resolved in the background, first IPv4 address of the answer). Opening returns at once;
// the outcome comes as events. Active is true from the connect event to the disconnect event.
class UpstreamLink final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpstreamLink)

public:
    explicit UpstreamLink(QObject* parent = nullptr);
    ~UpstreamLink() override;

    // Aim at this text alone, as a numeric address or as a host name. Refused with a Failure
    // while the link is active, like setPort.
    void setAddress(const QString& address);
    void setHost(const QString& host);
    qint32 port() const { return m_port; }
    void setPort(qint32 port);

    bool isActive() const { return m_state == State::Connected; }
    // An attempt is resolving the host name or waiting for its connection.
    bool isConnecting() const {
        return m_state == State::Resolving || m_state == State::Connecting;
    }

    // Starts an attempt, dropping one that is under way (its outcome is never reported). An
    // empty target reports a Lookup error (1110) and a disconnect before this returns. A
    // socket the system refuses (descriptors exhausted: 10024) fails the attempt as a refused
    // connect does, with a Connect error once control is back in the event loop.
    void open();
    // Disconnects an active link (its disconnect event runs inside this call). An attempt under
    // way goes on; what was held for it is dropped either way.
    void close();

    // The link's one connection object, the Socket of every event of the link.
    Connection* connection() const { return m_socket; }

    // Holds the block for the attempt under way: it goes out first once the attempt connects,
    // and is dropped when the attempt fails or the link is closed or re-aimed. Without an
    // attempt under way the block is dropped.
    void sendWhenConnected(const QByteArray& block);

    void setReadingPaused(bool paused);

    // For every connection from the next attempt on.
    void setConnectionOptions(const ConnectionOptions& options) { m_options = options; }
    // What waits for a server connection that has ended counts toward this budget.
    void setDrainBudget(DrainBudget* budget) { m_drainBudget = budget; }
    // Drops what still waits for the peer of an earlier connection that the peer ended (the
    // user's start or stop drops everything queued at once).
    void dropEndedConnections();

signals:
    void connected(Connection* socket);
    void disconnected(Connection* socket);
    void blockArrived(Connection* socket);
    // The handler sets errorCode to 0 once it has dealt with the error.
    void errorOccurred(Connection* socket, SocketErrorKind kind, int& errorCode);
    // true while the connection's send queue is backlogged.
    void backlogChanged(bool backlogged);
    // A failure that no caller can receive: an error left unhandled, or a socket the system
    // refused once a host name had been resolved.
    void failed(const QString& message);
    // What was held for an attempt was dropped: the attempt failed, or was closed or re-aimed.
    void heldBlocksDropped(int blocks, qint64 bytes);

private:
    enum class State { Inactive, Resolving, Connecting, Connected };

    void dropAttempt();
    void dropHeld();
    void lookedUp(const QHostInfo& answer);
    void connectTo(quint32 address);
    void onConnectFinished();
    void failAttempt(SocketErrorKind kind, const SocketError& error);
    void failLater(SocketErrorKind kind, const SocketError& error);
    void onEnded(Connection* socket, SocketErrorKind kind, int systemError);
    void reportError(SocketErrorKind kind, const SocketError& error);

    QString m_target;
    bool m_targetIsHost = false;
    qint32 m_port = 0;
    ConnectionOptions m_options;
    // Blocks held for the attempt under way (joined into fewer in the queue).
    int m_heldBlocks = 0;
    State m_state = State::Inactive;
    // Tells a late outcome of a dropped attempt from that of the current one.
    quint64 m_attempt = 0;
    int m_lookupId = -1;
    int m_connectDescriptor = -1;
    quint32 m_connectAddress = 0;
    SocketWatch m_connectWatch;
    Connection* m_socket = nullptr;
    QPointer<DrainBudget> m_drainBudget;
};
