#include "ui/TForm1.h"

#include "common/Microseconds.h"
#include "platform/TClientSocket.h"
#include "platform/TCustomWinSocket.h"
#include "platform/TServerSocket.h"
#include "relay/RelayEvents.h"
#include "settings/IntegerText.h"
#include "ui/ErrorDialog.h"
#include "ui/TTimer.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

// A start: re-open the listener and the upstream link, show the port in the title, save.
// A port text that is not an integer stops it before the save, with the error dialog.
void TForm1::btnConnectClick() {
    const ClosingByUser closing(*this);
    IgnoreFailures([this] {
        ServerSocket1->Close();
        ServerSocket1->setPort(StrToInt(edtLocalPort->text()));
        ServerSocket1->Open();
    });
    emitServiceStarted();
    IgnoreFailures([this] { OpenUpstream(); });
    UpdateTitle();
    const qint32 localPort = StrToInt(edtLocalPort->text());
    const qint32 remotePort = StrToInt(edtRemotePort->text());
    SaveSettings(localPort, remotePort, edtServer->text(), chkHex->isChecked());
}

void TForm1::Button1Click() {
    const ClosingByUser closing(*this);
    IgnoreFailures([this] { ServerSocket1->Close(); });
    IgnoreFailures([this] { ClientSocket1->Close(); });
    emit m_events->serviceStopped(NowMicroseconds());
}

// The first tick makes the start; every tick re-opens a closed listener on its last port. A
// start that failed is not repeated while its error is still on screen.
void TForm1::tmr1Timer() {
    if (tmr1->Tag() == 0 && !m_errorDialog->busy()) {
        btnConnectClick();
        tmr1->setTag(1);
    }
    if (!ServerSocket1->Active())
        IgnoreFailures([this] { ServerSocket1->Open(); });
}

void TForm1::OpenUpstream() {
    ClientSocket1->Close();
    const QString server = edtServer->text();
    const bool numeric = IsNumericAddress(server);
    if (numeric)
        ClientSocket1->setAddress(server);
    else
        ClientSocket1->setHost(server);
    ClientSocket1->setPort(StrToInt(edtRemotePort->text()));
    emit m_events->linkAttemptStarted(server, ClientSocket1->Port(), !numeric && !server.isEmpty(),
                                      NowMicroseconds());
    ClientSocket1->Open();
}

void TForm1::UpdateTitle() {
    setWindowTitle(QStringLiteral("TCP设备测试连接器 ") + edtLocalPort->text());
    m_applicationTitle = windowTitle();
}

bool TForm1::IsNumericAddress(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.');
    });
}

void TForm1::emitServiceStarted() {
    emit m_events->serviceStarted(ServerSocket1->ListeningPort(), edtServer->text(),
                                  ParseIntegerText(edtRemotePort->text()).value_or(0),
                                  NowMicroseconds());
}

// The user's start or stop ends every connection at once, queued bytes and all: devices leave
// without events, the link's disconnect event runs inside the close.
TForm1::ClosingByUser::ClosingByUser(TForm1& form) : m_form(form) {
    m_form.m_closingByUser = true;
    for (TCustomWinSocket* device : m_form.ServerSocket1->Connections())
        m_form.emitConnectionEnded(*device, Leg::Device);
    m_form.ClientSocket1->DropEndedConnections();
}

TForm1::ClosingByUser::~ClosingByUser() {
    m_form.m_closingByUser = false;
}
