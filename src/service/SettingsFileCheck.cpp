/*
 * Explains in one line why a settings path cannot be used, by asking the system about it without
 * opening it. The checks go from existence to file type to read permission, and the first that
 * fails gives the reason. An empty result means that none did.
 */
#include "service/SettingsFileCheck.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString what(const struct stat& status) {
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("is a folder");
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("is a named pipe");
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return QStringLiteral("is a device");
    if (S_ISSOCK(status.st_mode))
        return QStringLiteral("is a socket");
    return QStringLiteral("is not a regular file");
}

} // namespace

QString SettingsFileProblem(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    QString problem;
    if (::stat(name.constData(), &status) != 0) {
        // Kept before lstat, which may overwrite errno.
        const int error = errno;
        struct stat link {};
        // stat follows links and lstat does not: when only lstat succeeds, the link is there but
        // its target is not.
        if (error == ENOENT && ::lstat(name.constData(), &link) == 0)
            problem = QStringLiteral("is a link to nothing, and is neither read nor written");
        else if (error == ENOENT)
            problem = QStringLiteral("does not exist (it is written at the start where it can be)");
        else
            problem = QStringLiteral("cannot be looked at (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(error)));
    } else if (!S_ISREG(status.st_mode)) {
        problem = what(status) + QStringLiteral(", not a file, and is neither read nor written");
    } else if (::access(name.constData(), R_OK) != 0) {
        problem =
            QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Both values go in with one arg call, so a path that itself contains %2 is shown as it is and
    // not filled in.
    return problem.isEmpty()
               ? problem
               : QStringLiteral("settings file %1 %2: the defaults apply").arg(path, problem);
}
