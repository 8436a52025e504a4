/*
 * Finds the running executable through the link /proc/self/exe and cuts names, folder and title
 * out of paths.
 */
#include "common/ApplicationTitle.h"

#include <QFileInfo>

namespace {

QString executablePath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

} // namespace

QString DefaultApplicationTitle(const QString& executablePath) {
    // A bare file name works too: without a slash the last section is the whole text.
    const QString fileName = executablePath.section(QLatin1Char('/'), -1);
    QString stem = fileName.section(QLatin1Char('.'), 0, 0);
    if (stem.isEmpty())
        return stem;
    return stem.left(1).toUpper() + stem.mid(1).toLower();
}

QString ExecutableFileName() {
    return executablePath().section(QLatin1Char('/'), -1);
}

QString ExecutableDirectory() {
    return QFileInfo(executablePath()).absolutePath();
}
