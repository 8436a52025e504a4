#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// An HTTP answer as a client on loopback received it.
struct HttpAnswer {
    // 0 when no whole answer came.
    int status = 0;
    QByteArray head;
    QByteArray body;

    QJsonObject json() const;
};

// A request as a test writes it to the interface on the port: the method, the target (path and
// query), the bearer token (none when empty) and a JSON body.
QByteArray HttpRequestText(quint16 port, const QByteArray& method, const QByteArray& target,
                           const QByteArray& token, const QByteArray& body = {});

// Sends the bytes as they are on a new connection to 127.0.0.1 and waits, the event loop
// running, for one whole answer (by its Content-Length) or the end of the connection.
HttpAnswer RawHttpRequest(quint16 port, const QByteArray& request, int timeoutMs = 10000);
