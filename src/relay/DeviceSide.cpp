#include "relay/RelayCore.h"

#include "common/Microseconds.h"
#include "common/PeerText.h"
#include "platform/TClientSocket.h"
#include "platform/TCustomWinSocket.h"
#include "platform/TServerSocket.h"
#include "relay/FaultEngine.h"
#include "relay/LogLines.h"
#include "relay/TrafficEventParts.h"

void RelayCore::ServerSocket1ClientConnect(TCustomWinSocket* Socket) {
    m_output.appendLine(Pane::Device, EventLine(u"Connect to ", Socket->Peer()));
    m_output.showPeer(Pane::Device, PeerCaption(u"接收 ", Socket->Peer()));
}

void RelayCore::ServerSocket1Accept(TCustomWinSocket* Socket) {
    m_output.appendLine(Pane::Device, EventLine(u"Accept ", Socket->Peer()));
    m_output.showPeer(Pane::Device, PeerCaption(u"接收 ", Socket->Peer()));
    emit m_events->connectionOpened(ConnectionOf(*Socket, Leg::Device), NowMicroseconds());
}

void RelayCore::ServerSocket1ClientRead(TCustomWinSocket* Socket) {
    const QByteArray block = Socket->ReceiveBuf();
    emit m_events->blockPassed(ConnectionOf(*Socket, Leg::Device), Direction::FromPeer, block,
                               BlockOrigin::Relayed, Socket->ReceivedAt());
    m_output.appendLine(Pane::Device, BlockHeading(u"--From device"));
    m_output.appendLine(Pane::Device, QStringLiteral("  --string"));
    m_output.appendBlock(Pane::Device, QStringLiteral("  "), block, BlockForm::Text);
    m_faults->passTowardServer(
        ConnectionOf(*Socket, Leg::Device), block, Socket->ReceivedAt(),
        [this](const QByteArray& bytes) { forwardToUpstream(bytes, BlockOrigin::Relayed); });
    appendHexLines(Pane::Device, block);
}

void RelayCore::ServerSocket1ClientDisconnect(TCustomWinSocket* Socket) {
    m_output.appendLine(Pane::Device, EventLine(u"Disconnect from ", Socket->Peer()));
    emitConnectionEnded(*Socket, Leg::Device);
}

void RelayCore::ServerSocket1ClientError(TCustomWinSocket* Socket, TErrorEvent, int& ErrorCode) {
    m_output.appendLine(Pane::Device, ErrorLine(Socket->Peer(), ErrorCode));
    ErrorCode = 0;
}

// Devices that cannot be taken for want of descriptors wait in the system's queue; the
// listener on every address reports it once until it takes a device again.
void RelayCore::ServerSocket1AcceptError(int ErrorCode) {
    const PeerText listener{QStringLiteral("0.0.0.0"), ServerSocket1->ListeningPort()};
    m_output.appendLine(Pane::Device, ErrorLine(listener, ErrorCode));
}

// A block that finds the link down starts one attempt (unless one is under way) and waits for
// it, in order with the blocks after it; it is dropped if the attempt fails or the link is
// closed or re-aimed first.
void RelayCore::forwardToUpstream(const QByteArray& block, BlockOrigin origin) {
    if (ClientSocket1->Active()) {
        emit m_events->blockPassed(ConnectionOf(*ClientSocket1->Socket(), Leg::Server),
                                   Direction::ToPeer, block, origin, NowMicroseconds());
        ClientSocket1->Socket()->SendBuf(block);
        return;
    }
    m_output.appendLine(Pane::Device, QStringLiteral("  转发的服务器没连接!"));
    if (m_faults->linkHeldDown()) {
        m_faults->refuseLinkAttempt(block.size());
        return;
    }
    if (!ClientSocket1->Connecting())
        IgnoreFailures([this] { OpenUpstream(); });
    ClientSocket1->SendWhenConnected(block);
    if (ClientSocket1->Connecting())
        emit m_events->blockHeld(block.size(), NowMicroseconds());
}

void RelayCore::appendHexLines(Pane pane, const QByteArray& block) {
    if (!m_fields.showHex)
        return;
    m_output.appendLine(pane, QStringLiteral("  --Hex"));
    m_output.appendBlock(pane, QStringLiteral("  "), block, BlockForm::Hex);
}
