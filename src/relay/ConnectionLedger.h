#pragma once

#include "relay/RelayEvents.h"

#include <QHash>
#include <QObject>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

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

// An entry of the ledger with its number, as changes carry it.
struct LedgerEntry {
    quint64 number = 0;
    ConnectionRecord record;
};

// What a ledger changed after a version that a copy of it has: enough to bring that copy up to
// this version. Whole when the copy has nothing yet, or when the ledger's log of entries that
// left no longer reaches back to the copy's version: then the entries are all there are.
struct LedgerChanges {
    quint64 version = 0;
    bool whole = true;
    LinkStatus link;
    qint64 bytesFromDevices = 0;
    qint64 bytesFromServer = 0;
    int activeFaults = 0;
    // Entries that changed or joined; every entry when whole.
    std::vector<LedgerEntry> entries;
    std::vector<quint64> left;
};

// What the relay's typed events tell about its connections: the link, every live device
// connection, and the last kKeptEnded connections that ended. A plain value, so a copy can be
// handed to another thread for a view to read while the relay goes on.
//
// Entries are numbered in the order they join the list: a device when it is accepted, a
// connection of the link when it ends (the link's own row shows it while it lives). A view
// finds what changed since it last looked by comparing versions, never by hearing of each
// event; the entries are indexed by version, so what changed after a version costs what
// changed, whatever the number of entries.
class LedgerState {
public:
    static constexpr qsizetype kKeptEnded = 100;
    // Entries that left, remembered for readers that follow by changes; one that falls further
    // behind reads everything once.
    static constexpr qsizetype kKeptLeft = 4096;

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

    // The numbers of the entries that changed or joined after a version, in the order of their
    // last change.
    std::vector<quint64> changedSince(quint64 version) const;
    // The numbers of the entries that left after a version; none when the log of entries that
    // left no longer reaches back that far.
    std::optional<std::vector<quint64>> leftSince(quint64 version) const;
    // What changed after a version of a copy; everything for a copy that has nothing.
    LedgerChanges changesSince(std::optional<quint64> version) const;
    // Brings a copy of another ledger up to that ledger's version.
    void apply(const LedgerChanges& changes);

protected:
    // Gives an entry the next version, and moves it to the end of the index.
    void touch(quint64 number, ConnectionRecord& record);
    void eraseEntry(quint64 number);

    LinkStatus m_link;
    std::map<quint64, ConnectionRecord> m_entries;
    quint64 m_nextNumber = 1;
    // Live device connections: connection id to entry number, and the entry numbers in order.
    QHash<quint64, quint64> m_liveByConnection;
    std::set<quint64> m_liveDevices;
    std::deque<quint64> m_ended;
    // Entry numbers by the version of their last change.
    std::map<quint64, quint64> m_byVersion;
    // Entries that left, with the version at which they left; complete after m_leftKnownAfter.
    std::deque<std::pair<quint64, quint64>> m_left;
    quint64 m_leftKnownAfter = 0;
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
    void touchReplyTarget();
    void keepEnded(quint64 number);
    // A live connection's record and its entry number: 0 for the link's connection, whose
    // record is the link's; no record for a connection the ledger does not know.
    struct LiveEntry {
        quint64 number = 0;
        ConnectionRecord* record = nullptr;
    };
    LiveEntry liveEntry(const ConnectionInfo& connection);
    // Marks a live connection's record as changed, the link with the link's connection.
    void touch(const LiveEntry& live);
    using LedgerState::touch;
};
