#include "control/SettingsFilePrivacy.h"

#include "control/FilePrivacy.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString MakeSettingsFilePrivate(const QString& path) {
    // A settings file reached through a link is judged, and narrowed, where it really is.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString real = canonical.isEmpty() ? path : canonical;
    const QByteArray name = QFile::encodeName(real);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        return QStringLiteral("无法查看: ") + systemText(errno);
    if (status.st_uid != ::geteuid())
        return QStringLiteral("属于另一个用户, 其中的 Token 不能用 (令牌改放在 TokenFile= "
                              "指向的只有本用户可读的文件里)");
    QString folderProblem = OpenFolderProblem(real);
    if (!folderProblem.isEmpty())
        return folderProblem;
    if (OpenModeProblem(real, status.st_mode).isEmpty())
        return {};
    // The owner's own bits stay: a file its user keeps read-only stays read-only.
    if (::chmod(name.constData(), status.st_mode & S_IRWXU) != 0)
        return QStringLiteral("可被其他用户读取, 无法改为只有本用户可读: %1 (chmod 600 %2)")
            .arg(systemText(errno), real);
    return {};
}
