#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

// Peers of the relay for tests, all on 127.0.0.1.

// A port on 127.0.0.1 for a listener that opens later, kept free of every other test's
// listener and of the system's local ends (ClaimLoopbackPort).
quint16 FreeLoopbackPort();

// Bytes of every value, the same for the same size and seed, for byte-exact transfer checks.
QByteArray RandomBytes(qsizetype size, quint32 seed);
QByteArray RandomBytes(qsizetype size);

// Closes the connection with a reset instead of an orderly close.
void ResetConnection(QTcpSocket& socket);

// Whether the connection on this descriptor is over without a goodbye of its own end: the
// other end reset it.
bool WasReset(int descriptor);
// Whether the other end ended the connection in order and this end has not yet closed.
bool WasEndedInOrder(int descriptor);

// A device on a plain socket, for what QTcpSocket keeps from a test: options set before the
// connect, writes that each leave at once, a connect made while this process has no
// descriptor to spare, its sending ended alone. It reads nothing.
class PlainDevice final {
public:
    // The socket is made now, connected later.
    PlainDevice();
    ~PlainDevice();
    PlainDevice(const PlainDevice&) = delete;
    PlainDevice& operator=(const PlainDevice&) = delete;
    PlainDevice(PlainDevice&&) = delete;
    PlainDevice& operator=(PlainDevice&&) = delete;

    // Sets an integer option before the connect.
    void setOption(int level, int option, int value);
    bool connectTo(quint16 port);
    bool send(const QByteArray& bytes);
    void endSending();
    bool wasReset() const { return WasReset(m_descriptor); }
    bool wasEndedInOrder() const { return WasEndedInOrder(m_descriptor); }

private:
    int m_descriptor;
};

// A device: one client connection that keeps everything it receives.
class DeviceClient final : public QObject {
    Q_OBJECT

public:
    explicit DeviceClient(quint16 port, QObject* parent = nullptr);

    QTcpSocket& socket() { return m_socket; }
    bool waitConnected();
    void send(const QByteArray& bytes);
    // Closes with a reset instead of an orderly close.
    void reset();
    // Stops reading: what arrives stays in the system's buffers.
    void stopReading();
    void resumeReading();
    quint16 localPort() const { return m_socket.localPort(); }

    QByteArray received;

private:
    QTcpSocket m_socket;
    bool m_reading = true;
};

// A forwarding-server stand-in: accepts connections and keeps what each one sends.
class ServerStandIn final : public QObject {
    Q_OBJECT

public:
    explicit ServerStandIn(QObject* parent = nullptr);
    // Listens on the given port, or on a free one for 0.
    bool listen(quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }
    void close() { m_server.close(); }

    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    QTcpSocket* connection(int index) { return m_connections.value(index); }
    QByteArray received(int index = 0) const { return m_received.value(index); }
    // Stops reading from every connection (present and future) until resumed.
    void setReading(bool reading);

private:
    void readFrom(int index);

    QTcpServer m_server;
    QList<QTcpSocket*> m_connections;
    QList<QByteArray> m_received;
    bool m_reading = true;
};
