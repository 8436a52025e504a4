#pragma once

#include <QString>
#include <QStringList>

inline constexpr quint16 kDefaultControlPort = 23461;

// The [Control] section of the settings file: the local HTTP interface that test scripts drive
// the relay through. Off unless Enabled=1; Port 0 takes any free port. A port that is not an
// integer of 0 to 65535 reads as the default. Read at start only; the program never writes it.
struct ControlSettings {
    bool enabled = false;
    quint16 port = kDefaultControlPort;
    // A file holding the secret every request must carry, as written; a relative one is in the
    // settings file's folder. The secret itself, from this file, from Token= or from systemd's
    // credential, is read by the control interface alone, which keeps only its digest.
    QString tokenFile;
    // The address to listen on, as written; an empty one gives the default. One outside the
    // loopback addresses is taken only with allowRemote, since requests and the token would
    // cross the network unencrypted.
    QString listen = QStringLiteral("127.0.0.1");
    bool allowRemote = false;
    // With allowRemote, the names besides the address that a request's Host may give.
    QStringList allowedHosts;
};

ControlSettings ReadControlSettings(const QString& path);
