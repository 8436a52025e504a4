#include "relay/RelayCore.h"

#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/FaultEngine.h"
#include "settings/ConnectionSettings.h"
#include "settings/FaultSettings.h"
#include "settings/IniFile.h"
#include "settings/IntegerText.h"
#include "settings/RelaySettings.h"

// The file is read once; all four values are read before any of them changes.
void RelayCore::loadSettings() {
    const IniSnapshot ini(m_settingsPath);
    const RelaySettings settings = ReadRelaySettings(ini);
    m_fields = {IntToStr(settings.localPort), settings.remoteHost, IntToStr(settings.remotePort),
                settings.showHex};
    setConnectionOptions(ReadConnectionOptions(ini));
    reloadFaults();
}

void RelayCore::reloadFaults() {
    m_faults->load(ReadFaultSettings(m_settingsPath));
}

void RelayCore::saveFaults() {
    QList<FaultSpec> specs;
    for (const FaultStatus& status : m_faults->faults())
        specs.append(status.definition);
    WriteFaultSettings(m_settingsPath, m_faults->seed(), specs);
}

// A write that fails ends the save there, without a word; the writes before it stay.
void RelayCore::saveSettings(qint32 localPort, qint32 remotePort, const QString& server,
                             bool showHex) {
    IgnoreFailures([&] {
        WriteRelaySettings(m_settingsPath, {localPort, remotePort, server, showHex});
    });
}
