#include "relay/ConnectionLedger.h"

ConnectionLedger::ConnectionLedger(const RelayEvents& events, QObject* parent) : QObject(parent) {
    connect(&events, &RelayEvents::serviceStarted, this, &ConnectionLedger::onServiceStarted);
    connect(&events, &RelayEvents::linkAttemptStarted, this,
            &ConnectionLedger::onLinkAttemptStarted);
    connect(&events, &RelayEvents::linkAttemptFailed, this, &ConnectionLedger::onLinkAttemptFailed);
    connect(&events, &RelayEvents::connectionOpened, this, &ConnectionLedger::onConnectionOpened);
    connect(&events, &RelayEvents::connectionEnded, this, &ConnectionLedger::onConnectionEnded);
    connect(&events, &RelayEvents::blockPassed, this, &ConnectionLedger::onBlockPassed);
    connect(&events, &RelayEvents::blockHeld, this, &ConnectionLedger::onBlockHeld);
    connect(&events, &RelayEvents::heldBlocksDropped, this, &ConnectionLedger::onHeldBlocksDropped);
    connect(&events, &RelayEvents::faultActed, this, &ConnectionLedger::onFaultActed);
}

const ConnectionRecord* LedgerState::entry(quint64 number) const {
    const auto found = m_entries.find(number);
    return found == m_entries.end() ? nullptr : &found->second;
}

const ConnectionRecord* LedgerState::liveDevice(quint64 connectionId) const {
    const auto found = m_liveByConnection.constFind(connectionId);
    return found == m_liveByConnection.cend() ? nullptr : entry(*found);
}

void ConnectionLedger::onServiceStarted(quint16, const QString& server, qint32 remotePort, qint64) {
    m_link.target = server;
    m_link.targetPort = remotePort;
    touchLink();
}

void ConnectionLedger::onLinkAttemptStarted(const QString& server, qint32 remotePort,
                                            bool lookingUp, qint64) {
    m_link.state = lookingUp ? LinkState::LookingUp : LinkState::Connecting;
    m_link.target = server;
    m_link.targetPort = remotePort;
    ++m_link.attempts;
    touchLink();
}

void ConnectionLedger::onLinkAttemptFailed(const QString&, qint32, int errorCode, qint64 timeUs) {
    m_link.state = LinkState::Idle;
    m_link.lastErrorCode = errorCode;
    m_link.lastErrorUs = timeUs;
    touchLink();
}

void ConnectionLedger::onConnectionOpened(const ConnectionInfo& connection, qint64 timeUs) {
    ConnectionRecord record;
    record.id = connection.id;
    record.leg = connection.leg;
    record.remote = connection.remote;
    record.openedUs = timeUs;
    if (connection.leg == Leg::Server) {
        record.target = m_link.target;
        record.targetPort = m_link.targetPort;
        m_link.connection = record;
        m_link.state = LinkState::Connected;
        ++m_link.connects;
        // What waited for the attempt is handed to the connection now.
        m_link.heldBlocks = 0;
        m_link.heldBytes = 0;
        touchLink();
        return;
    }
    const quint64 number = m_nextNumber++;
    touch(m_entries.emplace(number, std::move(record)).first->second);
    m_liveByConnection.insert(connection.id, number);
    const bool first = m_liveDevices.empty();
    m_liveDevices.insert(number);
    if (first)
        touchReplyTarget();
}

void ConnectionLedger::onConnectionEnded(const ConnectionInfo& connection, EndReason reason,
                                         int errorCode, qint64 timeUs) {
    const auto end = [&](ConnectionRecord& record) {
        record.ended = true;
        record.endReason = reason;
        record.errorCode = errorCode;
        record.endedUs = timeUs;
        touch(record);
    };
    if (connection.leg == Leg::Server) {
        if (!m_link.connection || m_link.connection->id != connection.id)
            return;
        const quint64 number = m_nextNumber++;
        end(m_entries.emplace(number, std::move(*m_link.connection)).first->second);
        m_link.connection.reset();
        m_link.state = LinkState::Idle;
        if (errorCode != 0) {
            m_link.lastErrorCode = errorCode;
            m_link.lastErrorUs = timeUs;
        }
        touchLink();
        keepEnded(number);
        return;
    }
    const auto live = m_liveByConnection.constFind(connection.id);
    if (live == m_liveByConnection.cend())
        return;
    const quint64 number = *live;
    m_liveByConnection.erase(live);
    const bool wasTarget = number == replyTarget();
    m_liveDevices.erase(number);
    end(m_entries.at(number));
    if (wasTarget)
        touchReplyTarget();
    keepEnded(number);
}

void ConnectionLedger::onBlockPassed(const ConnectionInfo& connection, Direction direction,
                                     const QByteArray& bytes, BlockOrigin, qint64 timeUs) {
    ConnectionRecord* record = liveRecord(connection);
    if (!record)
        return;
    TrafficCount& count = direction == Direction::FromPeer ? record->fromPeer : record->toPeer;
    count.bytes += bytes.size();
    ++count.blocks;
    record->lastActivityUs = timeUs;
    if (direction == Direction::FromPeer)
        (connection.leg == Leg::Device ? m_bytesFromDevices : m_bytesFromServer) += bytes.size();
    if (connection.leg == Leg::Server)
        touchLink();
    else
        touch(*record);
}

void ConnectionLedger::onBlockHeld(qsizetype bytes, qint64) {
    ++m_link.heldBlocks;
    m_link.heldBytes += bytes;
    touchLink();
}

void ConnectionLedger::onHeldBlocksDropped(int, qint64, qint64) {
    m_link.heldBlocks = 0;
    m_link.heldBytes = 0;
    touchLink();
}

void ConnectionLedger::setActiveFaults(int count) {
    if (count == m_activeFaults)
        return;
    m_activeFaults = count;
    ++m_version;
}

void ConnectionLedger::onFaultActed(const FaultEvent& event, qint64) {
    if (event.step == FaultStep::Acted)
        return;
    ConnectionRecord* record = liveRecord(event.connection);
    if (!record)
        return;
    record->faults += event.step == FaultStep::Started ? 1 : -1;
    if (event.connection.leg == Leg::Server)
        touchLink();
    else
        touch(*record);
}

ConnectionRecord* ConnectionLedger::liveRecord(const ConnectionInfo& connection) {
    if (connection.leg == Leg::Server)
        return m_link.connection && m_link.connection->id == connection.id ? &*m_link.connection
                                                                           : nullptr;
    const auto live = m_liveByConnection.constFind(connection.id);
    return live == m_liveByConnection.cend() ? nullptr : &m_entries.at(*live);
}

// The reply target's mark moves with the first live device.
void ConnectionLedger::touchReplyTarget() {
    if (const quint64 target = replyTarget(); target != 0)
        touch(m_entries.at(target));
}

void ConnectionLedger::keepEnded(quint64 number) {
    m_ended.push_back(number);
    while (static_cast<qsizetype>(m_ended.size()) > kKeptEnded) {
        m_entries.erase(m_ended.front());
        m_ended.pop_front();
    }
}
