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

// A running instance listens on the name: a connection to it is accepted by the system (or
// waits, once its queue is full); a name whose holder has ended refuses it.
bool holderAnswers(const sockaddr* claim, socklen_t length) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true;
    const bool answers = ::connect(probe, claim, length) == 0 || errno != ECONNREFUSED;
    ::close(probe);
    return answers;
}

constexpr int kClaimAttempts = 40;
constexpr useconds_t kClaimRetryMicroseconds = 50 * 1000;

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& fileName) {
    const QByteArray name = claimName(fileName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading zero byte puts the name in the abstract namespace: no file, nothing left over.
    std::memcpy(address.sun_path + 1, name.constData(),
                std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const auto* claim = reinterpret_cast<const sockaddr*>(&address);

    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        m_descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_descriptor < 0)
            return;
        if (::bind(m_descriptor, claim, length) == 0 && ::listen(m_descriptor, 1) == 0)
            return;
        const int error = errno;
        ::close(m_descriptor);
        m_descriptor = -1;
        if (error != EADDRINUSE)
            return;
        if (holderAnswers(claim, length)) {
            m_first = false;
            return;
        }
        // The holder has ended but the system has not let go of the name yet.
        ::usleep(kClaimRetryMicroseconds);
    }
    m_first = false;
}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QString SingleInstanceGuard::RefusalMessage(const QString& fileName) {
    return QStringLiteral("程序 ") + fileName + QStringLiteral(" 正在运行中, 只能运行一个实例! ");
}
