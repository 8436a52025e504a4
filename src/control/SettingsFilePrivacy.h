#pragma once

#include <QString>

// Makes the settings file fit to hold the control interface's token, or says why it is not:
// the token is only as secret as the file. The user's own file that others may read or write is
// narrowed to its user (the relay writes a new settings file with the usual mode, before anyone
// puts a token in it); a file of another user (an administrator's, or one a service may read
// but not own) never hands on its token, since its owner and whoever else the owner lets read
// it know the token too. What follows the file's name in a line, with how to mend it; empty
// when the file is private, now or before.
QString MakeSettingsFilePrivate(const QString& path);
