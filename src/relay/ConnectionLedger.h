#pragma once

#include "relay/RelayEvents.h"

#include <QHash>
#include <QObject>
#include <deque>
#include <map>
#include <optional>
#include <set>

// Bytes and blocks one way through a connection.
struct TrafficCount {
    qint64 bytes = 0;
    qint64 blocks = 0;
};

// One connection as the connections window lists it.
struct ConnectionRecord {
    quint64 id = 0;
    Leg leg = Leg::Device;
    PeerText remote;
    // The link's target as typed, for a connection of the link.
    QString target;
    qint32 targetPort = 0;
    qint64 openedUs = 0;
    TrafficCount fromPeer;
    TrafficCount toPeer;
    // 0 until a block passes.
    qint64 lastActivityUs = 0;
    bool ended = false;
    EndReason endReason = EndReason::ByPeer;
    int errorCode = 0;
    qint64 endedUs = 0;
    // Faults acting on the connection now.
    int faults = 0;
    // The ledger's change count when this record last changed.
    quint64 version = 0;
};

enum class LinkState { Idle, LookingUp, Connecting, Connected };

// The upstream link as a whole, across its connections and attempts.
struct LinkStatus {
    LinkState state = LinkState::Idle;
    QString target;
    qint32 targetPort = 0;
    // The connection while the link is connected.
    std::optional<ConnectionRecord> connection;
    int attempts = 0;
    int connects = 0;
    int heldBlocks = 0;
    qint64 heldBytes = 0;
    // 0 while no attempt or connection has failed.
    int lastErrorCode = 0;
    qint64 lastErrorUs = 0;
    quint64 version = 0;

    int reconnects() const { return connects > 0 ? connects - 1 : 0; }
};

// What the relay's typed events tell about its connections: the link, every live device
// connection, and the last kKeptEnded connections that ended. A plain value, so a copy can be
// handed to another thread for a view to read while the relay goes on.
//
// Entries are numbered in the order they join the list: a device when it is accepted, a
// connection of the link when it ends (the link's own row shows it while it lives). A view
// finds what changed since it last looked by comparing versions, never by hearing of each
// event.
class LedgerState {
public:
    static constexpr qsizetype kKeptEnded = 100;

    const LinkStatus& link() const { return m_link; }
    const std::map<quint64, ConnectionRecord>& entries() const { return m_entries; }
    // Null once the entry has left the list.
    const ConnectionRecord* entry(quint64 number) const;

    // The entry of the device that gets the server's replies: the first device connection
    // still open, in the order they were opened. 0 when no device is connected.
    quint64 replyTarget() const { return m_liveDevices.empty() ? 0 : *m_liveDevices.begin(); }
    // The live device connection with this id; null when it has ended or never was.
    const ConnectionRecord* liveDevice(quint64 connectionId) const;
    qsizetype liveDeviceCount() const { return static_cast<qsizetype>(m_liveDevices.size()); }

    // Grows with every change to the link or to an entry.
    quint64 version() const { return m_version; }

    // Bytes read from all devices, and from the server, since the program started.
    qint64 bytesFromDevices() const { return m_bytesFromDevices; }
    qint64 bytesFromServer() const { return m_bytesFromServer; }

    // Faults in effect now.
    int activeFaults() const { return m_activeFaults; }

protected:
    LinkStatus m_link;
    std::map<quint64, ConnectionRecord> m_entries;
    quint64 m_nextNumber = 1;
    // Live device connections: connection id to entry number, and the entry numbers in order.
    QHash<quint64, quint64> m_liveByConnection;
    std::set<quint64> m_liveDevices;
    std::deque<quint64> m_ended;
    quint64 m_version = 0;
    qint64 m_bytesFromDevices = 0;
    qint64 m_bytesFromServer = 0;
    int m_activeFaults = 0;
};

// Keeps a LedgerState up to date from the relay's typed events, for the connections window and
// the counters. An event costs a hash look-up and a few additions, whatever else is kept.
class ConnectionLedger final : public QObject, public LedgerState {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionLedger)

public:
    explicit ConnectionLedger(const RelayEvents& events, QObject* parent = nullptr);

    // What the ledger holds now, as a value of its own.
    LedgerState snapshot() const { return *this; }

    void setActiveFaults(int count);

private:
    void onServiceStarted(quint16 localPort, const QString& server, qint32 remotePort,
                          qint64 timeUs);
    void onLinkAttemptStarted(const QString& server, qint32 remotePort, bool lookingUp,
                              qint64 timeUs);
    void onLinkAttemptFailed(const QString& server, qint32 remotePort, int errorCode,
                             qint64 timeUs);
    void onConnectionOpened(const ConnectionInfo& connection, qint64 timeUs);
    void onConnectionEnded(const ConnectionInfo& connection, EndReason reason, int errorCode,
                           qint64 timeUs);
    void onBlockPassed(const ConnectionInfo& connection, Direction direction,
                       const QByteArray& bytes, BlockOrigin origin, qint64 timeUs);
    void onBlockHeld(qsizetype bytes, qint64 timeUs);
    void onHeldBlocksDropped(int blocks, qint64 bytes, qint64 timeUs);
    void onFaultActed(const FaultEvent& event, qint64 timeUs);

    void touchLink() { m_link.version = ++m_version; }
    void touch(ConnectionRecord& record) { record.version = ++m_version; }
    void touchReplyTarget();
    void keepEnded(quint64 number);
    ConnectionRecord* liveRecord(const ConnectionInfo& connection);
};
