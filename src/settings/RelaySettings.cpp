/*
 * Loads and stores the relay's connection values and its hex option. Loading from a path goes
 * through one snapshot, so the values come from a single state of the file. Storing makes a
 * separate replacement of the file for each value.
 */
#include "settings/RelaySettings.h"

#include "settings/IniFile.h"

namespace {

const QString& sectionName() {
    static const QString name = QStringLiteral("RemoteSocket");
    return name;
}

} // namespace

QString DefaultForwardingServer() {
    return QStringLiteral("forward.example");
}

RelaySettings ReadRelaySettings(const QString& path) {
    return ReadRelaySettings(IniSnapshot(path));
}

RelaySettings ReadRelaySettings(const IniSnapshot& ini) {
    RelaySettings settings;
    settings.localPort = ini.ReadInteger(sectionName(), QStringLiteral("LocalPort"), kDefaultPort);
    settings.remotePort =
        ini.ReadInteger(sectionName(), QStringLiteral("RemotePort"), kDefaultPort);
    // The default stands in only for a missing key: a line "RemoteHost=" gives an empty host.
    settings.remoteHost =
        ini.ReadString(sectionName(), QStringLiteral("RemoteHost"), DefaultForwardingServer());
    // A missing or non-integer ShowHex reads as 1 and so as on, while 0 or 2 turns it off.
    settings.showHex = ini.ReadInteger(sectionName(), QStringLiteral("ShowHex"), 1) == 1;
    return settings;
}

void WriteRelaySettings(const QString& path, const RelaySettings& settings) {
    TIniFile ini(path);
    ini.WriteInteger(sectionName(), QStringLiteral("LocalPort"), settings.localPort);
    ini.WriteInteger(sectionName(), QStringLiteral("RemotePort"), settings.remotePort);
    ini.WriteString(sectionName(), QStringLiteral("RemoteHost"), settings.remoteHost);
    ini.WriteInteger(sectionName(), QStringLiteral("ShowHex"), settings.showHex ? 1 : 0);
}
