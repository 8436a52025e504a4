/*
 * Turns a failed step, its path and an errno value into the text a RecordFailure carries, and
 * words the separate notice for a writer that hangs.
 */
#include "record/RecordFailure.h"

#include <array>
#include <cstring>

namespace {

QString systemText(int systemError) {
    std::array<char, 256> buffer{};
    // The GNU form returns the text, in the buffer or in static storage.
    return QString::fromLocal8Bit(::strerror_r(systemError, buffer.data(), buffer.size()));
}

QString messageOf(RecordFailure::Step step, const QString& path, int systemError) {
    switch (step) {
    case RecordFailure::Step::UseFolder:
        // One arg call with both texts fills the markers in a single pass, so a path that itself
        // contains %2 stays intact.
        return QStringLiteral("无法使用记录文件夹 %1: %2").arg(path, systemText(systemError));
    case RecordFailure::Step::CreateFile:
        return QStringLiteral("无法建立记录文件 %1: %2").arg(path, systemText(systemError));
    case RecordFailure::Step::WriteFile:
        return QStringLiteral("无法写入记录文件 %1: %2").arg(path, systemText(systemError));
    // There is no system reason to show: RecordFile::sync detects this by a link count of zero and
    // passes 0.
    case RecordFailure::Step::FileRemoved:
        return QStringLiteral("记录文件 %1 已被删除").arg(path);
    }
    return path;
}

} // namespace

RecordFailure::RecordFailure(Step step, const QString& path, int systemError)
    : Failure(messageOf(step, path, systemError)) {}

QString WriterHangMessage(const QString& folder, std::chrono::seconds silence) {
    return QStringLiteral("记录文件夹 %1 的磁盘已 %2 秒没有响应").arg(folder).arg(silence.count());
}
