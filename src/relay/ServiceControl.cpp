#include "ui/TForm1.h"

#include "platform/TClientSocket.h"
#include "platform/TServerSocket.h"
#include "settings/IntegerText.h"
#include "ui/ErrorDialog.h"
#include "ui/TTimer.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

// A start: re-open the listener and the upstream link, show the port in the title, save.
// A port text that is not an integer stops it before the save, with the error dialog.
void TForm1::btnConnectClick() {
    IgnoreFailures([this] {
        ServerSocket1->Close();
        ServerSocket1->setPort(StrToInt(edtLocalPort->text()));
        ServerSocket1->Open();
    });
    IgnoreFailures([this] { OpenUpstream(); });
    UpdateTitle();
    const qint32 localPort = StrToInt(edtLocalPort->text());
    const qint32 remotePort = StrToInt(edtRemotePort->text());
    SaveSettings(localPort, remotePort, edtServer->text(), chkHex->isChecked());
}

void TForm1::Button1Click() {
    IgnoreFailures([this] { ServerSocket1->Close(); });
    IgnoreFailures([this] { ClientSocket1->Close(); });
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
    if (IsNumericAddress(server))
        ClientSocket1->setAddress(server);
    else
        ClientSocket1->setHost(server);
    ClientSocket1->setPort(StrToInt(edtRemotePort->text()));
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
