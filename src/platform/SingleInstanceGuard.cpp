#include "platform/SingleInstanceGuard.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The audit session of the login this process belongs to; every process of one login shares it.
QByteArray loginSession() {
    QFile file(QStringLiteral("/proc/self/sessionid"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("none");
    return file.readAll().trimmed();
}

// The name is hashed so that any name, of any length, gives a valid file name.
QString claimFileName(const QString& name, InstanceClaim claim) {
    const QByteArray hash =
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QByteArray scope =
        claim == InstanceClaim::SettingsFile ? QByteArrayLiteral("settings") : loginSession();
    return QStringLiteral("tcp-device-relay-") + QString::fromLatin1(scope) + QLatin1Char('-') +
           QString::fromLatin1(hash) + QStringLiteral(".lock");
}

// A folder (not a link to one) that this user owns and nobody else can write to: nobody else
// can create, replace or lock a file in it.
bool isPrivateFolder(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString fallbackFolder() {
    QString path = QStringLiteral("/tmp/tcp-device-relay-%1").arg(::geteuid());
    ::mkdir(QFile::encodeName(path).constData(), S_IRWXU);
    return path;
}

void warnUnguarded(const QString& why) {
    std::fprintf(stderr, "tcp-device-relay: running without the single-instance guard: %s\n",
                 why.toLocal8Bit().constData());
}

} // namespace

QString SingleInstanceGuard::ClaimFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = runtime.startsWith(QLatin1Char('/')) ? runtime : fallbackFolder();
    return isPrivateFolder(folder) ? folder : QString();
}

SingleInstanceGuard::SingleInstanceGuard(const QString& name, InstanceClaim claim) {
    const QString folder = ClaimFolder();
    if (folder.isEmpty()) {
        warnUnguarded(QStringLiteral("no folder of this user's own that others cannot write"));
        return;
    }
    const QByteArray path =
        QFile::encodeName(folder + QLatin1Char('/') + claimFileName(name, claim));
    m_descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_descriptor < 0) {
        warnUnguarded(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (::flock(m_descriptor, LOCK_EX | LOCK_NB) == 0)
        return;
    const int error = errno;
    ::close(std::exchange(m_descriptor, -1));
    if (error == EWOULDBLOCK)
        m_first = false;
    else
        warnUnguarded(QString::fromLocal8Bit(std::strerror(error)));
}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QString SingleInstanceGuard::RefusalMessage(const QString& fileName) {
    return QStringLiteral("程序 ") + fileName + QStringLiteral(" 正在运行中, 只能运行一个实例! ");
}
