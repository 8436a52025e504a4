/*
 * Plays both ends around the relay: devices that connect to it and a server that it connects to.
 * DeviceClient and ServerStandIn run on Qt signals and collect bytes only while the event loop
 * runs, whereas PlainDevice calls the system directly and blocks. Both Qt peers pause by a flag
 * together with a small read buffer, so that unread bytes hold the sender back. The two state
 * checks ask the kernel about a descriptor and read no data.
 */
#include "LoopbackPeers.h"

#include "LoopbackPortClaims.h"

#include <QRandomGenerator>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

quint16 FreeLoopbackPort() {
    return ClaimLoopbackPort();
}

// A socket that has not been connected yet is in TCP_CLOSE too, so the answer means a reset only
// after a connection was made.
bool WasReset(int descriptor) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

// TCP_CLOSE_WAIT is entered when the other end finishes first; a socket that has already ended its
// own sending does not pass through it, and the answer is then false.
bool WasEndedInOrder(int descriptor) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE_WAIT;
}

PlainDevice::PlainDevice() : m_descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}

PlainDevice::~PlainDevice() {
    ::close(m_descriptor);
}

void PlainDevice::setOption(int level, int option, int value) {
    ::setsockopt(m_descriptor, level, option, &value, sizeof value);
}

bool PlainDevice::connectTo(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A partial write counts as failure. MSG_NOSIGNAL turns a write to a closed connection into an
// error instead of a SIGPIPE that would end the test.
bool PlainDevice::send(const QByteArray& bytes) {
    return ::send(m_descriptor, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
}

void PlainDevice::endSending() {
    ::shutdown(m_descriptor, SHUT_WR);
}

void ResetConnection(QTcpSocket& socket) {
    // Linger on with a time of zero makes the close discard unsent data and send a reset, so it
    // has to be set before abort() closes the descriptor.
    const linger abortive{1, 0};
    ::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                 sizeof abortive);
    socket.abort();
}

QByteArray RandomBytes(qsizetype size, quint32 seed) {
    // Rounds up to whole 32-bit words: 5 bytes need (5 + 3) / 4 = 2 words, and the first 5 of
    // their 8 bytes are copied.
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

QByteArray RandomBytes(qsizetype size) {
    return RandomBytes(size, static_cast<quint32>(size));
}

DeviceClient::DeviceClient(quint16 port, QObject* parent) : QObject(parent) {
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        if (m_reading)
            received += m_socket.readAll();
    });
    m_socket.connectToHost(QHostAddress::LocalHost, port);
}

bool DeviceClient::waitConnected() {
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                           5000);
}

void DeviceClient::send(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.flush();
}

void DeviceClient::reset() {
    ResetConnection(m_socket);
}

void DeviceClient::stopReading() {
    m_reading = false;
    // A small buffer so that Qt stops taking bytes from the system and TCP pushes back.
    m_socket.setReadBufferSize(4096);
}

void DeviceClient::resumeReading() {
    m_reading = true;
    m_socket.setReadBufferSize(0);
    // Bytes that arrived during the pause may bring no further readyRead, so they are fetched
    // here.
    received += m_socket.readAll();
}

ServerStandIn::ServerStandIn(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // The index is the connection's place in both lists and stays valid in the lambda
            // below, because entries are not removed, even after a connection has closed.
            const int index = static_cast<int>(m_connections.size());
            m_connections.append(socket);
            m_received.append(QByteArray());
            socket->setParent(this);
            if (!m_reading)
                socket->setReadBufferSize(4096);
            connect(socket, &QTcpSocket::readyRead, this, [this, index] { readFrom(index); });
        }
    });
}

bool ServerStandIn::listen(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port);
}

void ServerStandIn::setReading(bool reading) {
    // Set before the loop, since readFrom() does nothing while the flag is false.
    m_reading = reading;
    for (int index = 0; index < m_connections.size(); ++index) {
        m_connections[index]->setReadBufferSize(reading ? 0 : 4096);
        if (reading)
            readFrom(index);
    }
}

void ServerStandIn::readFrom(int index) {
    if (m_reading)
        m_received[index] += m_connections[index]->readAll();
}
