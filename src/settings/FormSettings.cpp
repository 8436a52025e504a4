#include "ui/TForm1.h"

#include "settings/IntegerText.h"
#include "settings/RelaySettings.h"

#include <QCheckBox>
#include <QLineEdit>

// All four values are read before any control changes.
void TForm1::LoadSettings() {
    const RelaySettings settings = ReadRelaySettings(m_settingsPath);
    edtLocalPort->setText(IntToStr(settings.localPort));
    edtRemotePort->setText(IntToStr(settings.remotePort));
    edtServer->setText(settings.remoteHost);
    chkHex->setChecked(settings.showHex);
}

// A write that fails ends the save there, without a word; the writes before it stay.
void TForm1::SaveSettings(qint32 localPort, qint32 remotePort, const QString& server,
                          bool showHex) {
    IgnoreFailures([&] {
        WriteRelaySettings(m_settingsPath, {localPort, remotePort, server, showHex});
    });
}
