/*
 * Handles the link to the server: its opening, errors, blocks and end, each shown in the cloud
 * pane and, where it matters to a record, emitted as an event. A block read from the link is
 * reported as it came, goes through the fault engine, and returns by callback to be sent to a
 * device. Each step towards the device has its own function, so that the fault engine can stand
 * between choosing the device and sending.
 */
#include "relay/RelayCore.h"

#include "common/Microseconds.h"
#include "platform/Connection.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/FaultEngine.h"
#include "relay/LogLines.h"
#include "relay/TrafficEventParts.h"

void RelayCore::onLinkConnected(Connection* connection) {
    m_output.appendLine(Pane::Cloud, EventLine(u"Connect to ", connection->peer()));
    m_output.showPeer(Pane::Cloud, PeerCaption(u"回复 ", connection->peer()));
    emitLinkOpened(*connection);
}

void RelayCore::onLinkEnded(Connection* connection) {
    m_output.appendLine(Pane::Cloud, EventLine(u"Disconnect from ", connection->peer()));
    // Id 0 means that no connection was opened, so there is no end to report and no device to end
    // with it.
    if (connection->connectionId() == 0)
        return;
    // The reason is settled first because the devices' own ends are derived from it.
    const EndReason reason = emitConnectionEnded(*connection, Leg::Server);
    endDevicesWithLink(reason);
}

void RelayCore::onLinkError(Connection* connection, SocketErrorKind kind, int& errorCode) {
    m_output.appendLine(Pane::Cloud, ErrorLine(connection->peer(), errorCode));
    // Only a failed lookup or connect counts as a failed attempt. Other errors get their line in
    // the pane here and no event.
    if (kind == SocketErrorKind::Lookup || kind == SocketErrorKind::Connect)
        emit m_events->linkAttemptFailed(m_fields.server, m_link->port(), errorCode,
                                         NowMicroseconds());
    // Cleared through the reference for the caller, so only after the line and the event have used
    // the code.
    errorCode = 0;
}

void RelayCore::onLinkBlock(Connection* connection) {
    const QByteArray block = connection->takeBlock();
    // Emitted before the fault engine gets the block, so the event carries the bytes as they were
    // read, with the time of their arrival.
    emit m_events->blockPassed(ConnectionOf(*connection, Leg::Server), Direction::FromPeer, block,
                               BlockOrigin::Relayed, connection->receivedAt());
    m_output.appendLine(Pane::Cloud, BlockHeading(u"--From Cloud"));
    m_output.appendBlock(Pane::Cloud, QString(), block, BlockForm::Text);
    appendHexLines(Pane::Cloud, block);
    // The callback names no device: the choice falls when the engine passes bytes on, not when the
    // block arrived.
    m_faults->passFromLink(
        ConnectionOf(*connection, Leg::Server), block, connection->receivedAt(),
        [this](const QByteArray& bytes) { forwardToFirstDevice(bytes, BlockOrigin::Relayed); });
}

void RelayCore::onLinkHeldBlocksDropped(int blocks, qint64 bytes) {
    emit m_events->heldBlocksDropped(blocks, bytes, NowMicroseconds());
}

// Only the oldest device still connected receives the server's blocks.
void RelayCore::forwardToFirstDevice(const QByteArray& block, BlockOrigin origin) {
    // constFirst() needs a list that is not empty, so this case has to return before it.
    if (m_listener->connectionCount() == 0) {
        m_output.appendLine(Pane::Cloud, QStringLiteral("--没有设备连接！"));
        emit m_events->blockUndelivered(block.size(), NowMicroseconds());
        return;
    }
    forwardToDevice(*m_listener->connections().constFirst(), block, origin);
}

// A device that ends while its faults hold blocks back takes its pipe with it.
void RelayCore::forwardToDevice(Connection& device, const QByteArray& block, BlockOrigin origin) {
    // The callback refers to the device itself and must not run once the device is gone.
    m_faults->passToDevice(
        ConnectionOf(device, Leg::Device), block,
        [this, &device, origin](const QByteArray& bytes) { sendToDevice(device, bytes, origin); });
}

// The event is made here, after the faults, so it holds the bytes that really go out and the time
// they do. For one block read from the server, this event can therefore differ in size and time
// from the one in onLinkBlock.
void RelayCore::sendToDevice(Connection& device, const QByteArray& block, BlockOrigin origin) {
    emit m_events->blockPassed(ConnectionOf(device, Leg::Device), Direction::ToPeer, block, origin,
                               NowMicroseconds());
    device.sendBlock(block);
}

// What was held for the attempt goes out first on the new connection.
void RelayCore::emitLinkOpened(const Connection& link) {
    // One time serves for the opening and for what was held: two held blocks give three events
    // with the same time, in the order they are emitted.
    const qint64 now = NowMicroseconds();
    const ConnectionInfo connection = ConnectionOf(link, Leg::Server);
    emit m_events->connectionOpened(connection, now);
    // Reads the queue without taking from it, so it has to run while the blocks are still queued.
    for (const QByteArray& held : link.queuedBlocks())
        emit m_events->blockPassed(connection, Direction::ToPeer, held, BlockOrigin::Relayed, now);
}

// The user's start or stop, a fault or the end of its counterpart ended it, else its peer or the
// system did.
EndReason RelayCore::emitConnectionEnded(const Connection& socket, Leg leg) {
    const int systemError = socket.endError();
    std::optional<EndReason> counterpartEnd;
    // The entry is removed even if a stronger reason wins below, so none is left behind for a
    // connection that has ended.
    if (const auto asked = m_counterpartEnds.constFind(socket.connectionId());
        asked != m_counterpartEnds.cend()) {
        counterpartEnd = *asked;
        m_counterpartEnds.erase(asked);
    }
    // The first reason that applies wins: the user's start or stop, then a fault, then the
    // counterpart, then the system's error. A device cut by a fault while its link was ending is
    // thus reported with the fault's reason.
    const EndReason reason = m_closingByUser
                                 ? EndReason::Dropped
                                 : m_faults->endReasonOf(socket.connectionId())
                                       .value_or(counterpartEnd.value_or(EndReasonOf(systemError)));
    // An end the user asked for carries no error, whatever the socket reports.
    const int errorCode = reason == EndReason::Dropped ? 0 : SocketErrorCodeOf(systemError);
    emit m_events->connectionEnded(ConnectionOf(socket, leg), reason, errorCode, NowMicroseconds());
    return reason;
}
