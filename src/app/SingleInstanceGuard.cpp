#include "app/SingleInstanceGuard.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The audit session of the login this process belongs to; every process of one login shares it.
QByteArray loginSession() {
    QFile file(QStringLiteral("/proc/self/sessionid"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("none");
    return file.readAll().trimmed();
}

// The file name is hashed so that any name, of any length, fits the socket address.
QByteArray claimName(const QString& fileName) {
    const QByteArray hash =
        QCryptographicHash::hash(fileName.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QByteArrayLiteral("tcp-device-relay/") + QByteArray::number(::getuid()) + '/' +
           loginSession() + '/' + hash;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& fileName) {
    m_descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_descriptor < 0)
        return;
    const QByteArray name = claimName(fileName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading zero byte puts the name in the abstract namespace: no file, nothing left over.
    std::memcpy(address.sun_path + 1, name.constData(),
                std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), length) == 0)
        return;
    m_first = errno != EADDRINUSE;
    ::close(m_descriptor);
    m_descriptor = -1;
}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QString SingleInstanceGuard::RefusalMessage(const QString& fileName) {
    return QStringLiteral("程序 ") + fileName + QStringLiteral(" 正在运行中, 只能运行一个实例! ");
}
