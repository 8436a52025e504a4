/*
 * Reads the control interface's section from one snapshot of the settings file, starting from the
 * defaults and replacing them only with usable values.
 */
#include "settings/ControlSettings.h"

#include "settings/IniFile.h"

#include <QRegularExpression>

ControlSettings ReadControlSettings(const QString& path) {
    const IniSnapshot ini(path);
    const QString section = QStringLiteral("Control");
    ControlSettings settings;
    // Only 1 turns it on; a missing key reads as 0.
    settings.enabled = ini.ReadInteger(section, QStringLiteral("Enabled"), 0) == 1;
    const qint32 port = ini.ReadInteger(section, QStringLiteral("Port"), kDefaultControlPort);
    // A value out of range, such as 70000, leaves the default port; 0 passes.
    if (port >= 0 && port <= 0xFFFF)
        settings.port = static_cast<quint16>(port);
    settings.tokenFile = ini.ReadString(section, QStringLiteral("TokenFile"), QString()).trimmed();
    const QString listen = ini.ReadString(section, QStringLiteral("Listen"), QString()).trimmed();
    if (!listen.isEmpty())
        settings.listen = listen;
    settings.allowRemote = ini.ReadInteger(section, QStringLiteral("AllowRemote"), 0) == 1;
    // Commas and blanks separate alike, in runs too: "a, b" gives two names and an empty value
    // none.
    settings.allowedHosts =
        ini.ReadString(section, QStringLiteral("AllowedHosts"), QString())
            .split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    return settings;
}
