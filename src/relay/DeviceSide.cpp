#include "relay/RelayCore.h"

#include "common/Microseconds.h"
#include "common/PeerText.h"
#include "platform/Connection.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/FaultEngine.h"
#include "relay/LogLines.h"
#include "relay/TrafficEventParts.h"

void RelayCore::onDeviceConnected(Connection* connection) {
    m_output.appendLine(Pane::Device, EventLine(u"Connect to ", connection->peer()));
    m_output.showPeer(Pane::Device, PeerCaption(u"接收 ", connection->peer()));
}

void RelayCore::onDeviceAccepted(Connection* connection) {
    m_output.appendLine(Pane::Device, EventLine(u"Accept ", connection->peer()));
    m_output.showPeer(Pane::Device, PeerCaption(u"接收 ", connection->peer()));
    emit m_events->connectionOpened(ConnectionOf(*connection, Leg::Device), NowMicroseconds());
}

void RelayCore::onDeviceBlock(Connection* connection) {
    const QByteArray block = connection->takeBlock();
    emit m_events->blockPassed(ConnectionOf(*connection, Leg::Device), Direction::FromPeer, block,
                               BlockOrigin::Relayed, connection->receivedAt());
    m_output.appendLine(Pane::Device, BlockHeading(u"--From device"));
    m_output.appendLine(Pane::Device, QStringLiteral("  --string"));
    m_output.appendBlock(Pane::Device, QStringLiteral("  "), block, BlockForm::Text);
    m_faults->passTowardServer(
        ConnectionOf(*connection, Leg::Device), block, connection->receivedAt(),
        [this](const QByteArray& bytes) { forwardToUpstream(bytes, BlockOrigin::Relayed); });
    appendHexLines(Pane::Device, block);
}

void RelayCore::onDeviceEnded(Connection* connection) {
    m_output.appendLine(Pane::Device, EventLine(u"Disconnect from ", connection->peer()));
    const EndReason reason = emitConnectionEnded(*connection, Leg::Device);
    endLinkWithDevice(*connection, reason);
}

void RelayCore::onDeviceError(Connection* connection, SocketErrorKind, int& errorCode) {
    m_output.appendLine(Pane::Device, ErrorLine(connection->peer(), errorCode));
    errorCode = 0;
}

// Devices that cannot be taken for want of descriptors wait in the system's queue; the
// listener on every address reports it once until it takes a device again.
void RelayCore::onAcceptFailed(int errorCode) {
    const PeerText listener{QStringLiteral("0.0.0.0"), m_listener->listeningPort()};
    m_output.appendLine(Pane::Device, ErrorLine(listener, errorCode));
}

// A block that finds the link down starts one attempt (unless one is under way) and waits for
// it, in order with the blocks after it; it is dropped if the attempt fails or the link is
// closed or re-aimed first.
void RelayCore::forwardToUpstream(const QByteArray& block, BlockOrigin origin) {
    if (m_link->isActive()) {
        emit m_events->blockPassed(ConnectionOf(*m_link->connection(), Leg::Server),
                                   Direction::ToPeer, block, origin, NowMicroseconds());
        m_link->connection()->sendBlock(block);
        return;
    }
    m_output.appendLine(Pane::Device, QStringLiteral("  转发的服务器没连接!"));
    if (m_faults->linkHeldDown()) {
        m_faults->refuseLinkAttempt(block.size());
        return;
    }
    if (!m_link->isConnecting())
        IgnoreFailures([this] { openLink(); });
    m_link->sendWhenConnected(block);
    if (m_link->isConnecting())
        emit m_events->blockHeld(block.size(), NowMicroseconds());
}

void RelayCore::appendHexLines(Pane pane, const QByteArray& block) {
    if (!m_fields.showHex)
        return;
    m_output.appendLine(pane, QStringLiteral("  --Hex"));
    m_output.appendBlock(pane, QStringLiteral("  "), block, BlockForm::Hex);
}
