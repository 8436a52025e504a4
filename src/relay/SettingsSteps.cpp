#include "relay/RelayCore.h"

#include "platform/TClientSocket.h"
#include "platform/TServerSocket.h"
#include "settings/ConnectionSettings.h"
#include "settings/IniFile.h"
#include "settings/IntegerText.h"
#include "settings/RelaySettings.h"

// The file is read once; all four values are read before any of them changes.
void RelayCore::LoadSettings() {
    const IniSnapshot ini(m_settingsPath);
    const RelaySettings settings = ReadRelaySettings(ini);
    m_fields = {IntToStr(settings.localPort), settings.remoteHost, IntToStr(settings.remotePort),
                settings.showHex};
    const ConnectionOptions options = ReadConnectionOptions(ini);
    ServerSocket1->setConnectionOptions(options);
    ClientSocket1->setConnectionOptions(options);
}

// A write that fails ends the save there, without a word; the writes before it stay.
void RelayCore::SaveSettings(qint32 localPort, qint32 remotePort, const QString& server,
                             bool showHex) {
    IgnoreFailures([&] {
        WriteRelaySettings(m_settingsPath, {localPort, remotePort, server, showHex});
    });
}
