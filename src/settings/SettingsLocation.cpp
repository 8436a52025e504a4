#include "settings/SettingsLocation.h"

#include "common/ApplicationTitle.h"
#include "common/FolderAccess.h"
#include "common/RegularFile.h"
#include "common/XdgFolders.h"
#include "settings/IniFile.h"

#include <QFile>
#include <QTemporaryFile>
#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString& fileName() {
    static const QString name = QStringLiteral("Brivane.ini");
    return name;
}

// Gives the user a copy of the administrator's file, unless anything at all is at the user's
// path already: a file of their own, and equally a named pipe or a dangling link, stays as it
// is. The copy is written beside its place and linked in, so a half-written copy is never
// read, and one made meanwhile by another start is never replaced. The control interface's
// token stays behind: every user who starts from the file would know it, and the relays of all
// of them would answer to it.
void startFromAdministratorsFile(const QString& administrators, const QString& users) {
    struct stat status {};
    if (::lstat(QFile::encodeName(users).constData(), &status) == 0 || errno != ENOENT)
        return;
    const std::optional<QByteArray> read = ReadRegularFile(administrators);
    if (!read)
        return;
    const QByteArray bytes =
        IniWithoutKey(*read, QStringLiteral("Control"), QStringLiteral("Token"));
    QTemporaryFile copy(users + QStringLiteral(".XXXXXX"));
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        return;
    ::link(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(users).constData());
}

} // namespace

QString SettingsFilePath() {
    const QString executableFolder = ExecutableDirectory();
    QString beside = executableFolder + QLatin1Char('/') + fileName();
    if (IsWritableFolder(executableFolder))
        return beside;
    const QString configuration = XdgBaseFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
    const QString folder = configuration + QStringLiteral("/tcp-device-relay");
    if (configuration.isEmpty() || !MakePrivateFolder(folder))
        return beside;
    QString users = folder + QLatin1Char('/') + fileName();
    startFromAdministratorsFile(beside, users);
    return users;
}
