/*
 * Reads or writes a whole file in one call.
 */
#include "TestFiles.h"

#include <QFile>

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // WriteOnly alone truncates, so no old content remains.
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}
