/*
 * Reads a token through a single descriptor: open, look at the file's status, judge it, read,
 * close. The helpers hand trouble back as a text, empty when there is none, and the first problem
 * found ends the work. The kind of file decides whether owner, mode and folder are judged, while
 * the file type and the size bound apply to both kinds.
 */
#include "control/TokenFile.h"

#include "control/FilePrivacy.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Called once the mode is known not to be a regular file's, so the last line covers whatever the
// tests above it leave.
QString kindOfNonRegular(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("是文件夹");
    if (S_ISFIFO(mode))
        return QStringLiteral("是命名管道");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("是设备");
    if (S_ISSOCK(mode))
        return QStringLiteral("是套接字");
    return QStringLiteral("不是普通文件");
}

// A credential is systemd's copy: what needs mending is the file the unit names.
QString newTokenHint(const QString& path, TokenFileKind kind) {
    if (kind == TokenFileKind::Credential)
        return QStringLiteral("(请检查 LoadCredential= 指向的文件)");
    // The umask makes the new file private from its creation; 16 random bytes come out as 32 hex
    // digits, well within the size bound.
    return QStringLiteral("(umask 077; openssl rand -hex 16 > %1)").arg(path);
}

QString tooLarge() {
    return QStringLiteral("超过 %1 字节 (文件里只写令牌)").arg(kMaxTokenFileBytes);
}

QString openProblem(const QString& path, TokenFileKind kind, int error) {
    switch (error) {
    case ENOENT:
        return QStringLiteral("不存在 ") + newTokenHint(path, kind);
    // O_NOFOLLOW makes open fail with this error when the last part of the path is a link.
    case ELOOP:
        return QStringLiteral("是符号链接 (请写出文件本身的路径)");
    default:
        return QStringLiteral("无法读取: ") + systemText(error);
    }
}

// The running user's name for a chown line; its number where the system knows no name.
QString runningUserName() {
    const uid_t user = ::geteuid();
    // The entry lies in storage that a later lookup may overwrite, so the name is copied out at
    // once.
    const passwd* entry = ::getpwuid(user);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(user);
}

QString privacyProblem(const QString& path, const struct stat& status) {
    // The owner comes first, because an owner can change the mode at will and a narrow mode proves
    // little on another user's file.
    if (status.st_uid != ::geteuid())
        return QStringLiteral("属于另一个用户 (chown %1 %2)").arg(runningUserName(), path);
    const QString mode = OpenModeProblem(path, status.st_mode);
    return mode.isEmpty() ? OpenFolderProblem(path) : mode;
}

QString fileProblem(const QString& path, const struct stat& status, TokenFileKind kind) {
    if (!S_ISREG(status.st_mode))
        return kindOfNonRegular(status.st_mode);
    if (kind == TokenFileKind::Private) {
        QString problem = privacyProblem(path, status);
        if (!problem.isEmpty())
            return problem;
    }
    // Refuses a large file before reading it: 4096 bytes pass, 4097 do not. readToken applies the
    // same bound to the bytes it really gets.
    if (status.st_size > kMaxTokenFileBytes)
        return tooLarge();
    return {};
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads what the file holds, at most the bound and one byte more, so that a file grown since it
// was looked at is still caught by the bound. The buffer is on the stack and overwritten after,
// so the token's bytes end up in its holder alone.
TokenFileContent readToken(int descriptor) {
    char buffer[kMaxTokenFileBytes + 1];
    qsizetype size = 0;
    ssize_t got = 0;
    // One read may give less than was asked for, so reading goes on until the end of the file (0),
    // an error (-1) or a full buffer.
    while (size < qsizetype{sizeof buffer} &&
           (got = ::read(descriptor, buffer + size,
                         sizeof buffer - static_cast<std::size_t>(size))) > 0)
        size += got;
    TokenFileContent content;
    if (got < 0) {
        content.problem = QStringLiteral("无法读取: ") + systemText(errno);
    } else if (size > kMaxTokenFileBytes) {
        content.problem = tooLarge();
    } else {
        // Trims by moving both ends inward: for " ab\n" begin becomes 1 and size 3, which leaves
        // the two bytes "ab". With blanks alone the ends meet and the token is empty, which
        // ReadTokenFile reports.
        qsizetype begin = 0;
        while (begin < size && isBlank(buffer[begin]))
            ++begin;
        while (size > begin && isBlank(buffer[size - 1]))
            --size;
        content.token = SecretBytes(QByteArray(buffer + begin, size - begin));
    }
    ::explicit_bzero(buffer, sizeof buffer);
    return content;
}

} // namespace

TokenFileContent ReadTokenFile(const QString& path, TokenFileKind kind) {
    // Besides not waiting and not following a link, the flags keep the descriptor out of programs
    // started later and keep a terminal device from becoming the controlling terminal.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return {{}, openProblem(path, kind, errno)};
    struct stat status {};
    TokenFileContent content;
    if (::fstat(descriptor, &status) != 0)
        content.problem = QStringLiteral("无法查看: ") + systemText(errno);
    else
        content.problem = fileProblem(path, status, kind);
    // The content is replaced as a whole only when no problem was found, so an earlier text is not
    // lost; the test for an empty token comes after a read that succeeded.
    if (content.problem.isEmpty()) {
        content = readToken(descriptor);
        if (content.problem.isEmpty() && content.token.isEmpty())
            content.problem = QStringLiteral("是空的 ") + newTokenHint(path, kind);
    }
    ::close(descriptor);
    return content;
}
