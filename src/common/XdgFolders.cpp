#include "common/XdgFolders.h"

#include <QDir>
#include <QFile>
#include <pwd.h>
#include <unistd.h>

namespace {

// $HOME, or the user's entry in the password database when that is unset or relative (a
// service started without a login).
QString homeFolder() {
    QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}

} // namespace

QString XdgBaseFolder(const char* variable, const QString& belowHome) {
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    const QString home = homeFolder();
    if (!QDir::isAbsolutePath(home))
        return {};
    return QDir::cleanPath(home + QLatin1Char('/') + belowHome);
}
