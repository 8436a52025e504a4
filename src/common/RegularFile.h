#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The bytes of a regular file; nothing for anything else (a named pipe, a folder, a device, a
// dangling link) or a file that cannot be read. Opening never waits: a named pipe would block a
// plain open until a writer came, and the type is checked on what was opened.
std::optional<QByteArray> ReadRegularFile(const QString& path);
