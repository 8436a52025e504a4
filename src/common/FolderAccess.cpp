#include "common/FolderAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <sys/stat.h>
#include <unistd.h>

bool IsWritableFolder(const QString& folder) {
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

bool MakePrivateFolder(const QString& folder) {
    const QString path = QDir::cleanPath(folder);
    if (!QDir::isAbsolutePath(path))
        return false;
    // Each missing folder is made with its final mode: made open and narrowed afterwards, it
    // would be open to others for a moment.
    QString step;
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        step += QLatin1Char('/') + name;
        if (::mkdir(QFile::encodeName(step).constData(), 0700) != 0 && !QFileInfo(step).isDir())
            return false;
    }
    return IsWritableFolder(path);
}
