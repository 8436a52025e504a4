/*
 * Checks the folder and the target first, so that a missing folder or a read-only file gets a
 * reason of its own, then writes through QSaveFile. Each failure leaves through refuse(), and a
 * QSaveFile destroyed without a commit drops its temporary file.
 */
#include "common/TextFile.h"

#include "common/Failure.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr QFileDevice::Permissions kWriteBits =
    QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;

[[noreturn]] void refuse(const QString& path, const QString& reason) {
    throw Failure(QStringLiteral("无法保存 %1: %2").arg(QDir::toNativeSeparators(path), reason));
}

} // namespace

void SaveTextFile(const QString& path, const QString& text) {
    const QFileInfo target(path);
    const QFileInfo folder(target.absolutePath());
    if (!folder.isDir())
        refuse(path, QStringLiteral("文件夹不存在"));
    // isWritable() asks about this process, so for root it can be true on a folder of mode 0555;
    // the mode bits catch that case.
    if (!(folder.permissions() & kWriteBits) || !folder.isWritable())
        refuse(path, QStringLiteral("文件夹只读"));
    if (target.exists() && !target.isFile())
        refuse(path, QStringLiteral("不是普通文件"));
    if (target.exists() && (!(target.permissions() & kWriteBits) || !target.isWritable()))
        refuse(path, QStringLiteral("文件只读"));

    const QByteArray bytes = text.toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        refuse(path, file.errorString());
    if (file.write(bytes) != bytes.size())
        refuse(path, file.errorString());
    if (!file.commit())
        refuse(path, file.errorString());
}
