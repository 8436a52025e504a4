/*
 * Writes HTTP requests as plain bytes and reads the answer from a bare socket, so a test controls
 * exactly what is sent. Received bytes pile up in one buffer, which is parsed anew after each read
 * until it holds a head and its full body.
 */
#include "RawHttp.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

namespace {

// The answer in the bytes, once they hold a whole one.
bool parseAnswer(const QByteArray& bytes, HttpAnswer& answer) {
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QByteArray head = bytes.first(headEnd);
    static const QRegularExpression length(QStringLiteral("(?i)\\r\\ncontent-length: *(\\d+)"));
    const QRegularExpressionMatch match = length.match(QString::fromLatin1(head));
    // Without a Content-Length the body counts as empty, and the answer is whole once its head has
    // ended.
    const qsizetype bodySize = match.hasMatch() ? match.captured(1).toLongLong() : 0;
    // The 4 is the blank line's CR LF CR LF: a head of 60 bytes with a length of 10 needs 74
    // bytes.
    if (bytes.size() < headEnd + 4 + bodySize)
        return false;
    answer.head = head;
    // "HTTP/1.1 " is 9 characters, so "HTTP/1.1 200 OK" gives 200.
    answer.status = head.mid(9, 3).toInt();
    answer.body = bytes.mid(headEnd + 4, bodySize);
    return true;
}

} // namespace

QJsonObject HttpAnswer::json() const {
    return QJsonDocument::fromJson(body).object();
}

QByteArray HttpRequestText(quint16 port, const QByteArray& method, const QByteArray& target,
                           const QByteArray& token, const QByteArray& body) {
    QByteArray request =
        method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token + "\r\n";
    if (!body.isEmpty())
        request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return request;
}

HttpAnswer RawHttpRequest(quint16 port, const QByteArray& request, int timeoutMs) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    HttpAnswer answer;
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                         timeoutMs))
        return answer;
    socket.write(request);
    QByteArray received;
    // The wait's result is dropped because the parse below decides; without a whole answer the
    // status stays 0.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return parseAnswer(received, answer) ||
                   socket.state() != QAbstractSocket::ConnectedState;
        },
        timeoutMs));
    // Picks up bytes that came in together with the end of the connection.
    received += socket.readAll();
    parseAnswer(received, answer);
    return answer;
}
