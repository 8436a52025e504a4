#pragma once

#include <QByteArray>
#include <QString>

// A file's whole content; empty when it cannot be read.
QByteArray FileBytes(const QString& path);

// Writes the bytes as the file's whole content.
void WriteFileBytes(const QString& path, const QByteArray& bytes);
