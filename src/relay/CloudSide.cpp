#include "ui/TForm1.h"

#include "platform/TCustomWinSocket.h"
#include "platform/TServerSocket.h"
#include "relay/LogLines.h"
#include "ui/LogPane.h"

#include <QCheckBox>
#include <QLabel>

void TForm1::ClientSocket1Connect(TCustomWinSocket* Socket) {
    mmDebugTo->appendLine(EventLine(u"Connect to ", Socket->Peer()));
    LabelTo->setText(PeerCaption(u"回复 ", Socket->Peer()));
    LabelTo->adjustSize();
}

void TForm1::ClientSocket1Disconnect(TCustomWinSocket* Socket) {
    mmDebugTo->appendLine(EventLine(u"Disconnect from ", Socket->Peer()));
}

void TForm1::ClientSocket1Error(TCustomWinSocket* Socket, TErrorEvent, int& ErrorCode) {
    mmDebugTo->appendLine(ErrorLine(Socket->Peer(), ErrorCode));
    ErrorCode = 0;
}

void TForm1::ClientSocket1Read(TCustomWinSocket* Socket) {
    const QByteArray block = Socket->ReceiveBuf();
    mmDebugTo->appendLine(BlockHeading(u"--From Cloud"));
    mmDebugTo->appendBlock(QString(), block, BlockForm::Text);
    if (chkHex->isChecked())
        AppendHexLines(*mmDebugTo, block);
    forwardToFirstDevice(block);
}

// Only the oldest device still connected receives the server's blocks.
void TForm1::forwardToFirstDevice(const QByteArray& block) {
    if (ServerSocket1->ActiveConnections() == 0) {
        mmDebugTo->appendLine(QStringLiteral("--没有设备连接！"));
        return;
    }
    ServerSocket1->Connections().constFirst()->SendBuf(block);
}
