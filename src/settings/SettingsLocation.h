#pragma once

#include <QString>

// The settings file of this run, without --settings. "Brivane.ini" beside the executable when
// its user can write the executable's folder (a copy of one's own, which keeps its settings
// beside it); otherwise, as for an installed copy, "tcp-device-relay/Brivane.ini" in the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), so that each user keeps
// settings of their own. That folder is made when missing; on a first run a "Brivane.ini"
// beside the executable (an administrator's defaults) is copied into it, without its control
// token. Where the folder cannot be made, the file beside the executable is used as it is:
// read, never written.
QString SettingsFilePath();
