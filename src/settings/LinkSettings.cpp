/*
 * Turns the switches of one snapshot into a LinkSettings, where any integer other than 1 counts as
 * off.
 */
#include "settings/LinkSettings.h"

#include "settings/IniFile.h"

LinkSettings ReadLinkSettings(const IniSnapshot& ini) {
    const QString section = QStringLiteral("Links");
    return {ini.ReadInteger(section, QStringLiteral("EndDevicesWithLink"), 0) == 1,
            ini.ReadInteger(section, QStringLiteral("EndLinkWithDevice"), 0) == 1};
}
