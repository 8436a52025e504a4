#include "ui/TForm1.h"

#include "platform/TClientSocket.h"
#include "platform/TServerSocket.h"
#include "settings/ConnectionSettings.h"
#include "settings/IniFile.h"
#include "settings/IntegerText.h"
#include "settings/RelaySettings.h"

#include <QCheckBox>
#include <QLineEdit>

// The file is read once; all four values are read before any control changes.
void TForm1::LoadSettings() {
    const IniSnapshot ini(m_settingsPath);
    const RelaySettings settings = ReadRelaySettings(ini);
    edtLocalPort->setText(IntToStr(settings.localPort));
    edtRemotePort->setText(IntToStr(settings.remotePort));
    edtServer->setText(settings.remoteHost);
    chkHex->setChecked(settings.showHex);
    const ConnectionOptions options = ReadConnectionOptions(ini);
    ServerSocket1->setConnectionOptions(options);
    ClientSocket1->setConnectionOptions(options);
}

// A write that fails ends the save there, without a word; the writes before it stay.
void TForm1::SaveSettings(qint32 localPort, qint32 remotePort, const QString& server,
                          bool showHex) {
    IgnoreFailures([&] {
        WriteRelaySettings(m_settingsPath, {localPort, remotePort, server, showHex});
    });
}
