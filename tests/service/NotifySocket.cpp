/*
 * Receives service notifications for tests. The constructor binds the socket and attaches a
 * notifier, whose signal makes receive store what is pending; waitFor repeats indexOf over the
 * stored messages while events are processed.
 */
#include "NotifySocket.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTest>
#include <array>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket(const QString& path, QObject* parent) : QObject(parent), m_path(path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The name needs room for its closing null: with Linux's 108 bytes, 107 fit. A longer path
    // leaves the socket unbound, which isBound() reports.
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), name.size());
    m_descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_descriptor < 0)
        return;
    if (::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(std::exchange(m_descriptor, -1));
        return;
    }
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NotifySocket::receive);
}

NotifySocket::~NotifySocket() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void NotifySocket::receive() {
    std::array<char, 4096> message{};
    ssize_t got = 0;
    // Empties the queue until the non-blocking recv returns -1. An empty datagram gives 0 and is
    // kept.
    while ((got = ::recv(m_descriptor, message.data(), message.size(), 0)) >= 0)
        m_messages.append(QByteArray(message.data(), got));
}

qsizetype NotifySocket::indexOf(const QByteArray& assignment, qsizetype from) const {
    // Compares whole lines, so "READY=1" does not match "READY=10".
    for (qsizetype index = from; index < m_messages.size(); ++index)
        if (m_messages.at(index).split('\n').contains(assignment))
            return index;
    return -1;
}

bool NotifySocket::waitFor(const QByteArray& assignment, int timeoutMs, qsizetype from) const {
    // qWaitFor runs the event loop, without which the notifier could not deliver messages.
    return QTest::qWaitFor([&] { return indexOf(assignment, from) >= 0; }, timeoutMs);
}
