#include "LoopbackPeers.h"

#include <QRandomGenerator>
#include <QTest>

#include <sys/socket.h>

quint16 FreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

void ResetConnection(QTcpSocket& socket) {
    const linger abortive{1, 0};
    ::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                 sizeof abortive);
    socket.abort();
}

QByteArray RandomBytes(qsizetype size, quint32 seed) {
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
    received += m_socket.readAll();
}

ServerStandIn::ServerStandIn(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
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
