#pragma once

#include "platform/ConnectionOptions.h"
#include "platform/DrainBudget.h"
#include "platform/SocketError.h"
#include "platform/SocketWatch.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class Connection;

// The listener: accepts device connections on every local IPv4 address and keeps them in an
// ordered list, oldest first. A connection that ends leaves the list right after its
// disconnect event, so the first element is always a live connection; the object itself is
// released once control is back in the event loop.
class Listener final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Listener)

public:
    explicit Listener(QObject* parent = nullptr);
    ~Listener() override;

    qint32 port() const { return m_port; }
    // Refused with a Failure while the listener is active.
    void setPort(qint32 port);
    bool isActive() const { return m_descriptor >= 0; }
    // The port actually listened on (the system chooses one for port 0); 0 when inactive.
    quint16 listeningPort() const;

    // Listens on the low 16 bits of Port with the system's largest queue of pending
    // connections: where the queue is full, Linux drops a handshake's last step silently and
    // leaves the device waiting for retransmissions. Fails with SocketError naming "socket",
    // "bind" or "listen"; the listener then stays inactive.
    void open();
    // Closes every connection without events, then the listening socket; what still waited
    // for devices that had ended is dropped too.
    void close();
    // Closes the listening socket alone: new devices are refused, connected ones stay.
    void stopListening();

    // For every connection accepted from now on.
    void setConnectionOptions(const ConnectionOptions& options) { m_options = options; }
    // What waits for devices that have ended counts toward this budget.
    void setDrainBudget(DrainBudget* budget) { m_drainBudget = budget; }

    const QList<Connection*>& connections() const { return m_connections; }
    qsizetype connectionCount() const { return m_connections.size(); }

    // Pauses reading on every connection, present and future.
    void setReadingPaused(bool paused);

signals:
    void clientConnected(Connection* socket);
    void clientAccepted(Connection* socket);
    void clientBlockArrived(Connection* socket);
    void clientDisconnected(Connection* socket);
    // The handler sets errorCode to 0 once it has dealt with the error.
    void clientError(Connection* socket, SocketErrorKind kind, int& errorCode);
    // Accepting failed for want of descriptors or memory; it resumes by itself. Once per
    // episode: the next report follows an accept that succeeded.
    void acceptFailed(int errorCode);
    // true while at least one connection's send queue is backlogged.
    void backlogChanged(bool backlogged);
    // A failure that no caller can receive: an error event left unhandled.
    void failed(const QString& message);

private:
    void acceptPending();
    void adopt(int descriptor, const struct sockaddr_in& address);
    void onEnded(Connection* socket, SocketErrorKind kind, int systemError);
    void onBacklogChanged(Connection* socket, bool backlogged);
    void release(Connection* socket);
    void starveAccepting(int systemError);
    void resumeAccepting();

    qint32 m_port = 0;
    int m_descriptor = -1;
    ConnectionOptions m_options;
    QPointer<DrainBudget> m_drainBudget;
    bool m_readingPaused = false;
    int m_backloggedConnections = 0;
    bool m_acceptStarved = false;
    SocketWatch m_acceptWatch;
    QTimer m_acceptRetry;
    QList<Connection*> m_connections;
};
