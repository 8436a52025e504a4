#pragma once

#include <QString>

class IniSnapshot;

inline constexpr qint32 kDefaultPort = 23460;

// A reserved name that never resolves: a loopback default would aim the relay at its own
// listener and pass its traffic around forever.
QString DefaultForwardingServer();

// The four values the window keeps between runs.
struct RelaySettings {
    qint32 localPort = kDefaultPort;
    qint32 remotePort = kDefaultPort;
    QString remoteHost = DefaultForwardingServer();
    bool showHex = true;
};

// Reads the four values, each key's default where it is missing or unusable. Never creates
// the file.
RelaySettings ReadRelaySettings(const IniSnapshot& ini);
RelaySettings ReadRelaySettings(const QString& path);

// Writes LocalPort, RemotePort, RemoteHost and ShowHex in this order, each by itself. A failing
// write throws EIniFileException; the writes before it stay stored.
void WriteRelaySettings(const QString& path, const RelaySettings& settings);
