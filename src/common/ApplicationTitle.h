#pragma once

#include <QString>

// The title a program has before it sets one: its file name without the folder, cut at the
// first dot, its first character in upper case and every other in lower case ("TOOL.EXE"
// gives "Tool", "tcp-device-relay" gives "Tcp-device-relay").
QString DefaultApplicationTitle(const QString& executablePath);

// The file name of the running executable, extension included, in the letter case the system
// reports it.
QString ExecutableFileName();

// The folder that holds the running executable.
QString ExecutableDirectory();
