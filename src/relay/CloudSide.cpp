#include "ui/TForm1.h"

#include "common/Microseconds.h"
#include "platform/TClientSocket.h"
#include "platform/TCustomWinSocket.h"
#include "platform/TServerSocket.h"
#include "relay/LogLines.h"
#include "relay/TrafficEventParts.h"
#include "ui/LogPane.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

void TForm1::ClientSocket1Connect(TCustomWinSocket* Socket) {
    mmDebugTo->appendLine(EventLine(u"Connect to ", Socket->Peer()));
    LabelTo->setText(PeerCaption(u"回复 ", Socket->Peer()));
    LabelTo->adjustSize();
    emitLinkOpened(*Socket);
}

void TForm1::ClientSocket1Disconnect(TCustomWinSocket* Socket) {
    mmDebugTo->appendLine(EventLine(u"Disconnect from ", Socket->Peer()));
    if (Socket->ConnectionId() != 0)
        emitConnectionEnded(*Socket, Leg::Server);
}

void TForm1::ClientSocket1Error(TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode) {
    mmDebugTo->appendLine(ErrorLine(Socket->Peer(), ErrorCode));
    if (ErrorEvent == TErrorEvent::eeLookup || ErrorEvent == TErrorEvent::eeConnect)
        emit m_events->linkAttemptFailed(edtServer->text(), ClientSocket1->Port(), ErrorCode,
                                         NowMicroseconds());
    ErrorCode = 0;
}

void TForm1::ClientSocket1Read(TCustomWinSocket* Socket) {
    const QByteArray block = Socket->ReceiveBuf();
    emit m_events->blockPassed(ConnectionOf(*Socket, Leg::Server), Direction::FromPeer, block,
                               BlockOrigin::Relayed, Socket->ReceivedAt());
    mmDebugTo->appendLine(BlockHeading(u"--From Cloud"));
    mmDebugTo->appendBlock(QString(), block, BlockForm::Text);
    if (chkHex->isChecked())
        AppendHexLines(*mmDebugTo, block);
    forwardToFirstDevice(block, BlockOrigin::Relayed);
}

void TForm1::ClientSocket1HeldDropped(int blocks, qint64 bytes) {
    emit m_events->heldBlocksDropped(blocks, bytes, NowMicroseconds());
}

// Only the oldest device still connected receives the server's blocks.
void TForm1::forwardToFirstDevice(const QByteArray& block, BlockOrigin origin) {
    if (ServerSocket1->ActiveConnections() == 0) {
        mmDebugTo->appendLine(QStringLiteral("--没有设备连接！"));
        emit m_events->blockUndelivered(block.size(), NowMicroseconds());
        return;
    }
    TCustomWinSocket* device = ServerSocket1->Connections().constFirst();
    emit m_events->blockPassed(ConnectionOf(*device, Leg::Device), Direction::ToPeer, block, origin,
                               NowMicroseconds());
    device->SendBuf(block);
}

// What was held for the attempt goes out first on the new connection.
void TForm1::emitLinkOpened(const TCustomWinSocket& link) {
    const qint64 now = NowMicroseconds();
    const ConnectionInfo connection = ConnectionOf(link, Leg::Server);
    emit m_events->connectionOpened(connection, now);
    for (const QByteArray& held : link.QueuedBlocks())
        emit m_events->blockPassed(connection, Direction::ToPeer, held, BlockOrigin::Relayed, now);
}

void TForm1::emitConnectionEnded(const TCustomWinSocket& socket, Leg leg) {
    const int systemError = socket.EndError();
    const EndReason reason = m_closingByUser ? EndReason::Dropped : EndReasonOf(systemError);
    const int errorCode = reason == EndReason::Dropped ? 0 : SocketErrorCodeOf(systemError);
    emit m_events->connectionEnded(ConnectionOf(socket, leg), reason, errorCode, NowMicroseconds());
}
