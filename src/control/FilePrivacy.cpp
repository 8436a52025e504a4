/*
 * Turns the mode of a file or its folder into a text with the chmod that mends it, looking only at
 * the group and other bits, never the owner's.
 */
#include "control/FilePrivacy.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr mode_t kOthersRead = S_IRGRP | S_IROTH;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

} // namespace

QString OpenModeProblem(const QString& path, mode_t mode) {
    // Reading is tested first, so 0666 gives only this text; its chmod 600 clears the write bits
    // too.
    if (mode & kOthersRead)
        return QStringLiteral("可被其他用户读取 (chmod 600 %1)").arg(path);
    if (mode & kOthersWrite)
        return QStringLiteral("可被其他用户改写 (chmod 600 %1)").arg(path);
    return {};
}

QString OpenFolderProblem(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return QStringLiteral("所在的文件夹 %1 无法查看: %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (status.st_mode & kOthersWrite)
        return QStringLiteral("所在的文件夹 %1 可被其他用户改写 (chmod go-w %1)").arg(folder);
    return {};
}
