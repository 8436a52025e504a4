#pragma once

#include <QString>

// Why the settings file gives the defaults, in one line; empty when it can be read. The file is
// looked at, never opened: a named pipe would hold an open until a writer came.
QString SettingsFileProblem(const QString& path);
