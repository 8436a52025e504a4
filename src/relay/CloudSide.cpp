#include "relay/RelayCore.h"

#include "common/Microseconds.h"
#include "platform/TClientSocket.h"
#include "platform/TCustomWinSocket.h"
#include "platform/TServerSocket.h"
#include "relay/FaultEngine.h"
#include "relay/LogLines.h"
#include "relay/TrafficEventParts.h"

void RelayCore::ClientSocket1Connect(TCustomWinSocket* Socket) {
    m_output.appendLine(Pane::Cloud, EventLine(u"Connect to ", Socket->Peer()));
    m_output.showPeer(Pane::Cloud, PeerCaption(u"回复 ", Socket->Peer()));
    emitLinkOpened(*Socket);
}

void RelayCore::ClientSocket1Disconnect(TCustomWinSocket* Socket) {
    m_output.appendLine(Pane::Cloud, EventLine(u"Disconnect from ", Socket->Peer()));
    if (Socket->ConnectionId() != 0)
        emitConnectionEnded(*Socket, Leg::Server);
}

void RelayCore::ClientSocket1Error(TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                                   int& ErrorCode) {
    m_output.appendLine(Pane::Cloud, ErrorLine(Socket->Peer(), ErrorCode));
    if (ErrorEvent == TErrorEvent::eeLookup || ErrorEvent == TErrorEvent::eeConnect)
        emit m_events->linkAttemptFailed(m_fields.server, ClientSocket1->Port(), ErrorCode,
                                         NowMicroseconds());
    ErrorCode = 0;
}

void RelayCore::ClientSocket1Read(TCustomWinSocket* Socket) {
    const QByteArray block = Socket->ReceiveBuf();
    emit m_events->blockPassed(ConnectionOf(*Socket, Leg::Server), Direction::FromPeer, block,
                               BlockOrigin::Relayed, Socket->ReceivedAt());
    m_output.appendLine(Pane::Cloud, BlockHeading(u"--From Cloud"));
    m_output.appendBlock(Pane::Cloud, QString(), block, BlockForm::Text);
    appendHexLines(Pane::Cloud, block);
    m_faults->passFromLink(block, Socket->ReceivedAt(), [this](const QByteArray& bytes) {
        forwardToFirstDevice(bytes, BlockOrigin::Relayed);
    });
}

void RelayCore::ClientSocket1HeldDropped(int blocks, qint64 bytes) {
    emit m_events->heldBlocksDropped(blocks, bytes, NowMicroseconds());
}

// Only the oldest device still connected receives the server's blocks.
void RelayCore::forwardToFirstDevice(const QByteArray& block, BlockOrigin origin) {
    if (ServerSocket1->ActiveConnections() == 0) {
        m_output.appendLine(Pane::Cloud, QStringLiteral("--没有设备连接！"));
        emit m_events->blockUndelivered(block.size(), NowMicroseconds());
        return;
    }
    TCustomWinSocket* device = ServerSocket1->Connections().constFirst();
    // A device that ends while its faults hold blocks back takes its pipe with it.
    m_faults->passToDevice(
        ConnectionOf(*device, Leg::Device), block,
        [this, device, origin](const QByteArray& bytes) { sendToDevice(*device, bytes, origin); });
}

void RelayCore::sendToDevice(TCustomWinSocket& device, const QByteArray& block,
                             BlockOrigin origin) {
    emit m_events->blockPassed(ConnectionOf(device, Leg::Device), Direction::ToPeer, block, origin,
                               NowMicroseconds());
    device.SendBuf(block);
}

// What was held for the attempt goes out first on the new connection.
void RelayCore::emitLinkOpened(const TCustomWinSocket& link) {
    const qint64 now = NowMicroseconds();
    const ConnectionInfo connection = ConnectionOf(link, Leg::Server);
    emit m_events->connectionOpened(connection, now);
    for (const QByteArray& held : link.QueuedBlocks())
        emit m_events->blockPassed(connection, Direction::ToPeer, held, BlockOrigin::Relayed, now);
}

void RelayCore::emitConnectionEnded(const TCustomWinSocket& socket, Leg leg) {
    const int systemError = socket.EndError();
    const EndReason reason =
        m_closingByUser
            ? EndReason::Dropped
            : m_faults->endReasonOf(socket.ConnectionId()).value_or(EndReasonOf(systemError));
    const int errorCode = reason == EndReason::Dropped ? 0 : SocketErrorCodeOf(systemError);
    emit m_events->connectionEnded(ConnectionOf(socket, leg), reason, errorCode, NowMicroseconds());
}
