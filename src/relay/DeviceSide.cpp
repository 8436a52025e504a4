#include "ui/TForm1.h"

#include "common/Microseconds.h"
#include "platform/TClientSocket.h"
#include "platform/TCustomWinSocket.h"
#include "relay/LogLines.h"
#include "relay/TrafficEventParts.h"
#include "ui/LogPane.h"

#include <QCheckBox>
#include <QLabel>

void TForm1::ServerSocket1ClientConnect(TCustomWinSocket* Socket) {
    mmDebugFrom->appendLine(EventLine(u"Connect to ", Socket->Peer()));
    showDevicePeer(Socket->Peer());
}

void TForm1::ServerSocket1Accept(TCustomWinSocket* Socket) {
    mmDebugFrom->appendLine(EventLine(u"Accept ", Socket->Peer()));
    showDevicePeer(Socket->Peer());
    emit m_events->connectionOpened(ConnectionOf(*Socket, Leg::Device), NowMicroseconds());
}

void TForm1::ServerSocket1ClientRead(TCustomWinSocket* Socket) {
    const QByteArray block = Socket->ReceiveBuf();
    emit m_events->blockPassed(ConnectionOf(*Socket, Leg::Device), Direction::FromPeer, block,
                               BlockOrigin::Relayed, Socket->ReceivedAt());
    mmDebugFrom->appendLine(BlockHeading(u"--From device"));
    mmDebugFrom->appendLine(QStringLiteral("  --string"));
    mmDebugFrom->appendBlock(QStringLiteral("  "), block, BlockForm::Text);
    forwardToUpstream(block, BlockOrigin::Relayed);
    if (chkHex->isChecked())
        AppendHexLines(*mmDebugFrom, block);
}

void TForm1::ServerSocket1ClientDisconnect(TCustomWinSocket* Socket) {
    mmDebugFrom->appendLine(EventLine(u"Disconnect from ", Socket->Peer()));
    emitConnectionEnded(*Socket, Leg::Device);
}

void TForm1::ServerSocket1ClientError(TCustomWinSocket* Socket, TErrorEvent, int& ErrorCode) {
    mmDebugFrom->appendLine(ErrorLine(Socket->Peer(), ErrorCode));
    ErrorCode = 0;
}

// A block that finds the link down starts one attempt (unless one is under way) and waits for
// it, in order with the blocks after it; it is dropped if the attempt fails or the link is
// closed or re-aimed first.
void TForm1::forwardToUpstream(const QByteArray& block, BlockOrigin origin) {
    if (ClientSocket1->Active()) {
        emit m_events->blockPassed(ConnectionOf(*ClientSocket1->Socket(), Leg::Server),
                                   Direction::ToPeer, block, origin, NowMicroseconds());
        ClientSocket1->Socket()->SendBuf(block);
        return;
    }
    mmDebugFrom->appendLine(QStringLiteral("  转发的服务器没连接!"));
    if (!ClientSocket1->Connecting())
        IgnoreFailures([this] { OpenUpstream(); });
    ClientSocket1->SendWhenConnected(block);
    if (ClientSocket1->Connecting())
        emit m_events->blockHeld(block.size(), NowMicroseconds());
}

void TForm1::showDevicePeer(const PeerText& peer) {
    LabelFrom->setText(PeerCaption(u"接收 ", peer));
    LabelFrom->adjustSize();
}
