/*
 * Turns the relay's events into a versioned list of connections that can be copied and then
 * brought up to date by differences. A ConnectionLedger handler changes the link's status or an
 * entry and then touches it, which raises the shared m_version and stamps the change with it. A
 * reader that remembers a version passes it to changesSince, and apply plays the answer into its
 * copy. Ended connections go through keepEnded, which erases the oldest and logs their numbers so
 * that copies can drop them too.
 */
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

std::vector<quint64> LedgerState::changedSince(quint64 version) const {
    std::vector<quint64> numbers;
    // upper_bound leaves out the version itself, which the reader has seen. With versions 38, 41
    // and 43 indexed, a reader at 40 gets the entries of 41 and 43.
    for (auto changed = m_byVersion.upper_bound(version); changed != m_byVersion.end(); ++changed)
        numbers.push_back(changed->second);
    return numbers;
}

std::optional<std::vector<quint64>> LedgerState::leftSince(quint64 version) const {
    // Past this point the log has lost removals the reader may have missed, so a partial answer
    // would leave dead entries in its copy.
    if (version < m_leftKnownAfter)
        return std::nullopt;
    std::vector<quint64> numbers;
    // Stamps do not fall from front to back, so walking from the newest can stop at the first one
    // already seen. The numbers come out newest first.
    for (auto left = m_left.rbegin(); left != m_left.rend() && left->first > version; ++left)
        numbers.push_back(left->second);
    return numbers;
}

LedgerChanges LedgerState::changesSince(std::optional<quint64> version) const {
    LedgerChanges changes{.version = m_version,
                          .whole = true,
                          .link = m_link,
                          .bytesFromDevices = m_bytesFromDevices,
                          .bytesFromServer = m_bytesFromServer,
                          .activeFaults = m_activeFaults,
                          .entries = {},
                          .left = {}};
    // No version and a version too old for the log both end as nullopt, and both get the whole
    // list.
    std::optional<std::vector<quint64>> left = version ? leftSince(*version) : std::nullopt;
    if (!left) {
        changes.entries.reserve(m_entries.size());
        for (const auto& [number, record] : m_entries)
            changes.entries.push_back({number, record});
        return changes;
    }
    changes.whole = false;
    changes.left = std::move(*left);
    // eraseEntry takes a number out of m_byVersion and m_entries together, so at() finds each
    // number listed here.
    for (const quint64 number : changedSince(*version))
        changes.entries.push_back({number, m_entries.at(number)});
    return changes;
}

// Changes carry neither m_ended nor m_nextNumber, so a state filled this way is for reading and
// for passing changes on.
void LedgerState::apply(const LedgerChanges& changes) {
    if (changes.whole) {
        m_entries.clear();
        m_byVersion.clear();
        m_liveByConnection.clear();
        m_liveDevices.clear();
        m_left.clear();
        // The entries cleared above were not logged as left, so a reader of this copy with an
        // older version has to be given everything.
        m_leftKnownAfter = changes.version;
    }
    // Entries that left are stamped with the version that brought the news: a reader of this
    // copy can only have seen an older one.
    m_version = changes.version;
    // An entry that joined and left between the two versions is listed here although the copy
    // never had it; eraseEntry skips it.
    for (const quint64 number : changes.left)
        eraseEntry(number);
    for (const LedgerEntry& entry : changes.entries) {
        auto [placed, joined] = m_entries.try_emplace(entry.number);
        if (!joined)
            m_byVersion.erase(placed->second.version);
        // The old version had to leave the index before this assignment overwrites it, or the
        // index would list the entry twice.
        placed->second = entry.record;
        m_byVersion.emplace(entry.record.version, entry.number);
        if (entry.record.leg != Leg::Device)
            continue;
        if (entry.record.ended) {
            m_liveByConnection.remove(entry.record.id);
            m_liveDevices.erase(entry.number);
        } else {
            m_liveByConnection.insert(entry.record.id, entry.number);
            m_liveDevices.insert(entry.number);
        }
    }
    m_link = changes.link;
    m_bytesFromDevices = changes.bytesFromDevices;
    m_bytesFromServer = changes.bytesFromServer;
    m_activeFaults = changes.activeFaults;
}

void LedgerState::touch(quint64 number, ConnectionRecord& record) {
    // A new record has version 0, which is not in the index because the first version given is 1;
    // it takes the emplace path below.
    auto indexed = m_byVersion.find(record.version);
    auto node = indexed != m_byVersion.end() && indexed->second == number
                    ? m_byVersion.extract(indexed)
                    : decltype(m_byVersion)::node_type();
    record.version = ++m_version;
    if (node.empty()) {
        m_byVersion.emplace_hint(m_byVersion.end(), record.version, number);
        return;
    }
    // Reusing the extracted node saves an allocation. The new version is the highest so far, so
    // the hint at the end is right and the insertion takes constant time.
    node.key() = record.version;
    m_byVersion.insert(m_byVersion.end(), std::move(node));
}

void LedgerState::eraseEntry(quint64 number) {
    const auto found = m_entries.find(number);
    if (found == m_entries.end())
        return;
    // This reference points into the map, so the indexes are cleaned up before the entry itself is
    // erased.
    const ConnectionRecord& record = found->second;
    m_byVersion.erase(record.version);
    if (record.leg == Leg::Device && !record.ended) {
        m_liveByConnection.remove(record.id);
        m_liveDevices.erase(number);
    }
    m_entries.erase(found);
    m_left.emplace_back(m_version, number);
    if (static_cast<qsizetype>(m_left.size()) > kKeptLeft) {
        // Taken before the pop. If the dropped removal was stamped 900, a copy at 900 has already
        // seen it, while one at 899 must now read everything.
        m_leftKnownAfter = m_left.front().first;
        m_left.pop_front();
    }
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
    // Attempts are counted here and connects in onConnectionOpened, so the difference includes
    // failed attempts and one under way.
    ++m_link.attempts;
    touchLink();
}

void ConnectionLedger::onLinkAttemptFailed(const QString&, qint32, int errorCode, qint64 timeUs) {
    // The held counts stay as they are; onHeldBlocksDropped clears them when the blocks are given
    // up.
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
        // Copied into the record, so the entry still shows where this connection went after the
        // link is aimed elsewhere.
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
    touch(number, m_entries.emplace(number, std::move(record)).first->second);
    m_liveByConnection.insert(connection.id, number);
    // Read before the insertion: a device that finds the set empty becomes the reply target, and
    // its entry is touched a second time for the mark.
    const bool first = m_liveDevices.empty();
    m_liveDevices.insert(number);
    if (first)
        touchReplyTarget();
}

void ConnectionLedger::onConnectionEnded(const ConnectionInfo& connection, EndReason reason,
                                         int errorCode, qint64 timeUs) {
    const auto end = [&](quint64 number, ConnectionRecord& record) {
        record.ended = true;
        record.endReason = reason;
        record.errorCode = errorCode;
        record.endedUs = timeUs;
        touch(number, record);
    };
    if (connection.leg == Leg::Server) {
        // An end that does not belong to the link's current connection must not clear that
        // connection.
        if (!m_link.connection || m_link.connection->id != connection.id)
            return;
        const quint64 number = m_nextNumber++;
        end(number, m_entries.emplace(number, std::move(*m_link.connection)).first->second);
        // Moving the record out leaves the optional engaged, so it is reset explicitly.
        m_link.connection.reset();
        m_link.state = LinkState::Idle;
        // An end without an error code keeps the last error on show.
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
    // Copied out first, because erasing the iterator on the next line invalidates it.
    const quint64 number = *live;
    m_liveByConnection.erase(live);
    // Asked before the erase changes the answer. With devices 3 and 5 live, the end of 3 makes 5
    // the target, so 5 is touched as well and a view redraws both.
    const bool wasTarget = number == replyTarget();
    m_liveDevices.erase(number);
    end(number, m_entries.at(number));
    if (wasTarget)
        touchReplyTarget();
    keepEnded(number);
}

void ConnectionLedger::onBlockPassed(const ConnectionInfo& connection, Direction direction,
                                     const QByteArray& bytes, BlockOrigin, qint64 timeUs) {
    const LiveEntry live = liveEntry(connection);
    if (!live.record)
        return;
    ConnectionRecord& record = *live.record;
    TrafficCount& count = direction == Direction::FromPeer ? record.fromPeer : record.toPeer;
    count.bytes += bytes.size();
    ++count.blocks;
    record.lastActivityUs = timeUs;
    // Totals count bytes where they are read, so a block sent on to the other leg is not counted
    // again.
    if (direction == Direction::FromPeer)
        (connection.leg == Leg::Device ? m_bytesFromDevices : m_bytesFromServer) += bytes.size();
    touch(live);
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
    // Neither the link nor an entry changes, but the higher version tells readers to fetch the new
    // count.
    ++m_version;
}

void ConnectionLedger::onFaultActed(const FaultEvent& event, qint64) {
    if (event.step == FaultStep::Acted)
        return;
    const LiveEntry live = liveEntry(event.connection);
    // A fault that stops after its connection ended finds no live record, so the ended entry keeps
    // the count it had.
    if (!live.record)
        return;
    live.record->faults += event.step == FaultStep::Started ? 1 : -1;
    touch(live);
}

ConnectionLedger::LiveEntry ConnectionLedger::liveEntry(const ConnectionInfo& connection) {
    if (connection.leg == Leg::Server)
        return {0, m_link.connection && m_link.connection->id == connection.id ? &*m_link.connection
                                                                               : nullptr};
    // Entry numbers start at 1, which leaves 0 free to mean that no live device has this id.
    const quint64 number = m_liveByConnection.value(connection.id, 0);
    return {number, number == 0 ? nullptr : &m_entries.at(number)};
}

void ConnectionLedger::touch(const LiveEntry& live) {
    if (live.number == 0)
        touchLink();
    else
        LedgerState::touch(live.number, *live.record);
}

// The reply target's mark moves with the first live device.
void ConnectionLedger::touchReplyTarget() {
    if (const quint64 target = replyTarget(); target != 0)
        touch(target, m_entries.at(target));
}

// Call this after the ended entry is touched: removals are stamped with the current version, which
// must be newer than any a reader has seen. Entries go in the order they ended, not by number, so
// the 101st end removes the earliest one.
void ConnectionLedger::keepEnded(quint64 number) {
    m_ended.push_back(number);
    while (static_cast<qsizetype>(m_ended.size()) > kKeptEnded) {
        eraseEntry(m_ended.front());
        m_ended.pop_front();
    }
}
