#include "ControlledCore.h"
#include "DeadlineWait.h"
#include "RawHttp.h"

#include "control/GuardedListener.h"
#include "control/RequestHead.h"
#include "control/WrongTokenPace.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;
const QByteArray kToken = ControlledCore::kToken;

// A request with the head lines given, %1 standing for the interface's port.
QByteArray requestWith(quint16 port, const QByteArray& lines, const QByteArray& body = {}) {
    QByteArray head = "GET /status HTTP/1.1\r\n" + lines;
    head.replace("%1", QByteArray::number(port));
    return head + "\r\n" + body;
}

QByteArray tokenLine() {
    return "Authorization: Bearer " + kToken + "\r\n";
}

int openDescriptors() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

std::unique_ptr<QTcpSocket> connectedClient(quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(kWaitMs))
        return nullptr;
    return socket;
}

} // namespace

// What the interface's guard asks of a request before the server reads it: the Host, the
// token, a head it reads and of bounded size, and room kept for its own clients.
class tst_ControlAdmission : public QObject {
    Q_OBJECT

private slots:
    void hostIsCheckedFirst_data();
    void hostIsCheckedFirst();
    void remoteInterfaceAnswersItsNamesOnly();
    void headsAreReadBeforeTheServer_data();
    void headsAreReadBeforeTheServer();
    void strangersBodyIsNeverAwaited();
    void strangersMakeRoomForClients();
    void garbageLeavesNoDescriptorBehind();
    void guessingIsSlowedDown();
};

void tst_ControlAdmission::hostIsCheckedFirst_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("status");

    QTest::newRow("loopback address") << "Host: 127.0.0.1:%1\r\n" + tokenLine() << 200;
    QTest::newRow("localhost") << "Host: localhost:%1\r\n" + tokenLine() << 200;
    QTest::newRow("localhost in capitals") << "Host: LOCALHOST:%1\r\n" + tokenLine() << 200;
    QTest::newRow("IPv6 loopback") << "Host: [::1]:%1\r\n" + tokenLine() << 200;
    QTest::newRow("IPv6 loopback written out")
        << "Host: [0:0:0:0:0:0:0:1]:%1\r\n" + tokenLine() << 200;
    QTest::newRow("another name") << "Host: evil.example:%1\r\n" + tokenLine() << 403;
    QTest::newRow("another name, no token") << QByteArray("Host: evil.example:%1\r\n") << 403;
    QTest::newRow("a name that ends like ours")
        << "Host: evil.localhost:%1\r\n" + tokenLine() << 403;
    QTest::newRow("no Host") << tokenLine() << 403;
    QTest::newRow("wrong port") << "Host: 127.0.0.1:1\r\n" + tokenLine() << 403;
    QTest::newRow("no port") << "Host: 127.0.0.1\r\n" + tokenLine() << 403;
    QTest::newRow("port not a number") << "Host: 127.0.0.1:x%1\r\n" + tokenLine() << 403;
    QTest::newRow("two Hosts") << "Host: 127.0.0.1:%1\r\nHost: evil.example:%1\r\n" + tokenLine()
                               << 403;
    QTest::newRow("our Host, no token") << QByteArray("Host: 127.0.0.1:%1\r\n") << 401;
}

// A web page whose name was made to resolve to this machine sends its own name as Host: it is
// refused before its token is even looked at.
void tst_ControlAdmission::hostIsCheckedFirst() {
    QFETCH(QByteArray, lines);
    QFETCH(int, status);
    ControlledCore relay;
    const HttpAnswer answer =
        RawHttpRequest(relay.controlPort(), requestWith(relay.controlPort(), lines));
    QCOMPARE(answer.status, status);
    if (status != 200)
        QVERIFY(!answer.json().value(QStringLiteral("error")).toString().isEmpty());
}

// Reached from elsewhere, the interface answers to the names it was given, and only to them.
void tst_ControlAdmission::remoteInterfaceAnswersItsNamesOnly() {
    ControlledCore relay("[Control]\nEnabled=1\nPort=0\nToken=" + kToken +
                         "\nListen=0.0.0.0\nAllowRemote=1\nAllowedHosts=relay.lab, Bench-2.lab\n");
    const quint16 port = relay.controlPort();
    QVERIFY(port != 0);
    const QList<std::pair<QByteArray, int>> cases{{"relay.lab", 200},
                                                  {"bench-2.LAB", 200},
                                                  {"127.0.0.1", 403},
                                                  {"localhost", 403},
                                                  {"0.0.0.0", 403}};
    for (const auto& [host, status] : cases) {
        const HttpAnswer answer =
            RawHttpRequest(port, requestWith(port, "Host: " + host + ":%1\r\n" + tokenLine()));
        QVERIFY2(answer.status == status, host.constData());
    }
}

void tst_ControlAdmission::headsAreReadBeforeTheServer_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    const QByteArray host = "Host: 127.0.0.1:%1\r\n";
    const QByteArray good = "GET /status HTTP/1.1\r\n" + host + tokenLine();
    const auto padded = [&](qsizetype headBytes) {
        const qsizetype padding = headBytes - good.size() - qsizetype{11};
        return good + "X-Pad: " + QByteArray(padding, 'a') + "\r\n\r\n";
    };
    QTest::newRow("head just under 16 KiB") << padded(RequestHead::kMaxBytes - 64) << 200;
    QTest::newRow("head of 17 KiB") << padded(17 * 1024) << 431;
    QTest::newRow("head of 1 MiB") << padded(1024 * 1024) << 431;
    QTest::newRow("line ends in LF only") << QByteArray(good).replace("\r\n", "\n") + "\n" << 200;
    QTest::newRow("empty lines before the request") << "\r\n\r\n" + good + "\r\n" << 200;
    QTest::newRow("TLS hello") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)
                               << 400;
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << 400;
    QTest::newRow("unknown method") << "BREW /status HTTP/1.1\r\n" + host + "\r\n" << 400;
    QTest::newRow("method in small letters") << "get /status HTTP/1.1\r\n" + host + "\r\n" << 400;
    QTest::newRow("target not a path") << "GET http://127.0.0.1/status HTTP/1.1\r\n" + host + "\r\n"
                                       << 400;
    QTest::newRow("HTTP/0.9") << QByteArray("GET /status\r\n\r\n") << 400;
    QTest::newRow("control byte in a header") << good + "X-Bad: a\x01" + "b\r\n\r\n" << 400;
    QTest::newRow("CR alone in a header") << good + "X-Bad: a\rb\r\n\r\n" << 400;
    QTest::newRow("header without a name") << good + ": value\r\n\r\n" << 400;
    QTest::newRow("header line folded") << good + "X-A: 1\r\n continued\r\n\r\n" << 400;
    QTest::newRow("body in chunks") << "POST /send HTTP/1.1\r\n" + host + tokenLine() +
                                           "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n0\r\n\r\n"
                                    << 411;
    QTest::newRow("two lengths") << "POST /send HTTP/1.1\r\n" + host + tokenLine() +
                                        "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"
                                 << 400;
    QTest::newRow("length not a number")
        << "POST /send HTTP/1.1\r\n" + host + tokenLine() + "Content-Length: -2\r\n\r\n{}" << 400;
    QTest::newRow("length beyond the bound")
        << "POST /send HTTP/1.1\r\n" + host + tokenLine() + "Content-Length: 99999999999999\r\n\r\n"
        << 413;
}

// Whatever the head holds, the server never sees one the guard refused, and the interface
// answers the next client.
void tst_ControlAdmission::headsAreReadBeforeTheServer() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    ControlledCore relay;
    request.replace("%1", QByteArray::number(relay.controlPort()));
    const HttpAnswer answer = RawHttpRequest(relay.controlPort(), request);
    QCOMPARE(answer.status, status);
    const HttpAnswer next = RawHttpRequest(
        relay.controlPort(), HttpRequestText(relay.controlPort(), "GET", "/status", kToken));
    QCOMPARE(next.status, 200);
}

// A stranger announcing a large body is refused from its head: the interface reads none of the
// body and does not wait for it.
void tst_ControlAdmission::strangersBodyIsNeverAwaited() {
    ControlledCore relay;
    const std::unique_ptr<QTcpSocket> client = connectedClient(relay.controlPort());
    QVERIFY(client);
    client->write(requestWith(relay.controlPort(),
                              "Host: 127.0.0.1:%1\r\nAuthorization: Bearer guess\r\n"
                              "Content-Length: 6000000\r\n"));
    QByteArray received;
    VERIFY_BY_DEADLINE((received += client->readAll()).contains("\r\n\r\n{"),
                       GuardedListener::kRequestMs / 2);
    QVERIFY(received.startsWith("HTTP/1.1 401 "));
    QVERIFY(received.contains("WWW-Authenticate: Bearer"));
}

// A loop of connect() fills every place with strangers: a test script still gets its answers,
// and a client already let in keeps its connection.
void tst_ControlAdmission::strangersMakeRoomForClients() {
    ControlledCore relay;
    const quint16 port = relay.controlPort();
    const std::unique_ptr<QTcpSocket> client = connectedClient(port);
    QVERIFY(client);
    const QByteArray status = HttpRequestText(port, "GET", "/status", kToken);
    client->write(status);
    QByteArray received;
    VERIFY_BY_DEADLINE((received += client->readAll()).contains("\"service\""), kWaitMs);

    std::vector<std::unique_ptr<QTcpSocket>> strangers;
    for (qsizetype index = 0; index < 2 * GuardedListener::kMaxConnections; ++index) {
        strangers.push_back(std::make_unique<QTcpSocket>());
        strangers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    VERIFY_BY_DEADLINE(std::all_of(strangers.cbegin(), strangers.cend(),
                                   [](const auto& stranger) {
                                       return stranger->state() != QAbstractSocket::ConnectingState;
                                   }),
                       kWaitMs);
    // Strangers past the bound that came in the same instant were closed at once; those kept
    // may be pushed out once they had their turn.
    QTest::qWait(GuardedListener::kEvictableAfterMs);
    QCOMPARE(RawHttpRequest(port, status).status, 200);

    received.clear();
    client->write(status);
    VERIFY_BY_DEADLINE((received += client->readAll()).contains("\"service\""), kWaitMs);
    QVERIFY(received.startsWith("HTTP/1.1 200 "));
}

// TLS hellos and random bytes, one connection after the other: each is refused and freed, and
// the process holds the descriptors it held before.
void tst_ControlAdmission::garbageLeavesNoDescriptorBehind() {
    ControlledCore relay;
    QVERIFY(relay.start());
    const quint16 port = relay.controlPort();
    QCOMPARE(RawHttpRequest(port, HttpRequestText(port, "GET", "/status", kToken)).status, 200);
    const int before = openDescriptors();
    const QByteArray tlsHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    for (quint32 index = 0; index < 1000; ++index) {
        const QByteArray garbage = index % 2 == 0 ? tlsHello : RandomBytes(64, index);
        const HttpAnswer answer = RawHttpRequest(port, garbage);
        QVERIFY2(answer.status == 400, qPrintable(QString::number(index)));
    }
    QCOMPARE(RawHttpRequest(port, HttpRequestText(port, "GET", "/status", kToken)).status, 200);
    COMPARE_BY_DEADLINE(openDescriptors(), before, GuardedListener::kLingerMs + kWaitMs);
}

// After a few wrong tokens in a minute each further one is answered late, while a request with
// the right token is answered at once.
void tst_ControlAdmission::guessingIsSlowedDown() {
    ControlledCore relay;
    const quint16 port = relay.controlPort();
    const QByteArray guess = HttpRequestText(port, "GET", "/status", "guess");
    for (int index = 0; index < WrongTokenPace::kFreeRefusals; ++index)
        QCOMPARE(RawHttpRequest(port, guess).status, 401);

    const std::unique_ptr<QTcpSocket> guesser = connectedClient(port);
    QVERIFY(guesser);
    guesser->write(guess);
    QCOMPARE(RawHttpRequest(port, HttpRequestText(port, "GET", "/status", kToken)).status, 200);
    QCOMPARE(guesser->bytesAvailable(), 0);
    QByteArray received;
    VERIFY_BY_DEADLINE((received += guesser->readAll()).contains("\r\n\r\n{"), kWaitMs);
    QVERIFY(received.startsWith("HTTP/1.1 401 "));
}

QTEST_GUILESS_MAIN(tst_ControlAdmission)
#include "tst_controladmission.moc"
