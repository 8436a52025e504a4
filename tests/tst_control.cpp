/*
 * Drives the relay's control interface as an outside client would, with raw HTTP requests on
 * loopback, and compares the JSON answers with what the devices and the server at the two ends
 * really sent and received. Each test builds its own ControlledCore, so no state passes from one
 * test or data row to the next. The control port answers from construction on, while traffic needs
 * start() first and a connected device after it. Most requests go through call(), which waits for
 * the answer; tests that need a half-sent, waiting or unread request use a socket of their own.
 * Progress is awaited by polling, and only the absence of an effect is checked after a fixed
 * delay.
 */
#include "ControlledCore.h"
#include "DeadlineWait.h"
#include "RawHttp.h"

#include "common/TypedMessage.h"
#include "control/EventRing.h"
#include "control/GuardedListener.h"
#include "control/RequestAdmission.h"
#include "relay/SupervisionTimer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace {

// A ceiling and not a delay: the polling waits return as soon as their condition holds, so a
// generous value costs time only when a test fails.
constexpr int kWaitMs = 10000;
const QByteArray kToken = ControlledCore::kToken;

// The port is given twice, once as the place to connect to and once for the Host header that
// HttpRequestText writes. The right token is always sent, so a test about authorization has to
// build its request itself.
HttpAnswer call(ControlledCore& relay, const QByteArray& method, const QByteArray& target,
                const QByteArray& body = {}) {
    return RawHttpRequest(relay.controlPort(),
                          HttpRequestText(relay.controlPort(), method, target, kToken, body));
}

// The Host a request to the relay's interface gives.
QByteArray host(const ControlledCore& relay) {
    return "127.0.0.1:" + QByteArray::number(relay.controlPort());
}

// The form in which the interface names a peer, so the result can be compared directly with the
// "remote", "reached" and "peer" fields.
QString loopback(quint16 port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// The bytes of the blocks that one connection read from its peer, from every event after the
// number, following the answers as a client does; the number of events missed on the way.
struct CollectedBlocks {
    QByteArray bytes;
    // Summed over the answers. Only when it is 0 are the collected bytes known to have no gap.
    qint64 missed = 0;
};

// Asks again and again until enough bytes are there, each time from the last event already seen,
// so no event is counted twice. On a timeout it returns what it has.
CollectedBlocks collectFromPeer(ControlledCore& relay, qint64 connection, qint64 after,
                                qint64 expectedBytes) {
    CollectedBlocks collected;
    // The outcome of the wait is dropped on purpose: after a timeout the bytes are too few, and
    // the caller's comparison fails on them.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            const QJsonObject answer =
                call(relay, "GET", "/events?after=" + QByteArray::number(after)).json();
            collected.missed += answer.value(QStringLiteral("missed")).toInteger();
            // The parameter doubles as the cursor. The lambda holds it by reference, so the next
            // round asks only for events after this one.
            after = answer.value(QStringLiteral("last")).toInteger();
            for (const QJsonValue& value : answer.value(QStringLiteral("events")).toArray()) {
                const QJsonObject event = value.toObject();
                // The stream mixes events of all connections and both directions. Without these
                // conditions, bytes sent to the peer or read from another connection would be
                // mixed into the result.
                if (event.value(QStringLiteral("type")) == QStringLiteral("block") &&
                    event.value(QStringLiteral("connection")).toInteger() == connection &&
                    event.value(QStringLiteral("direction")) == QStringLiteral("fromPeer"))
                    collected.bytes += QByteArray::fromHex(
                        event.value(QStringLiteral("hex")).toString().toLatin1());
            }
            // At least, not exactly: surplus bytes also end the wait, and then show up in the
            // caller's comparison instead of as a timeout.
            return collected.bytes.size() >= expectedBytes;
        },
        kWaitMs));
    return collected;
}

// The connection number of the device with this local port, as the events name it.
qint64 deviceConnection(ControlledCore& relay, quint16 devicePeerPort) {
    // One snapshot without waiting, so the device must already be connected. Its local port is the
    // remote port seen from the relay, which is what ties a row to a device.
    const QJsonArray rows =
        call(relay, "GET", "/connections").json().value(QStringLiteral("connections")).toArray();
    for (const QJsonValue& row : rows) {
        if (row.toObject().value(QStringLiteral("remote")) == loopback(devicePeerPort))
            return row.toObject().value(QStringLiteral("connection")).toInteger();
    }
    // 0 means that no row matched.
    return 0;
}

} // namespace

// The control interface over real HTTP on 127.0.0.1: every call, bad requests, the event
// stream, and clients that misbehave while the relay carries traffic.
class tst_Control : public QObject {
    Q_OBJECT

private slots:
    void everyCallAnswersWithLinkAndTwoDevices();
    void serviceButtonsAndRecording();
    void statusSaysWhyThePortDoesNotListen();
    void faultsAreSetSeenAndRemoved();
    // Qt Test runs a slot with the suffix _data first and then the slot of the same name once for
    // each row it added.
    void badRequests_data();
    void badRequests();
    void sendTakesOneMiBInEveryForm_data();
    void sendTakesOneMiBInEveryForm();
    void bodyOverTheBoundIsRefusedEarly();
    void requestThatNeverEndsTimesOut();
    void eventsCarryBlocksByteExactInOrder();
    void clientThatFellBehindIsToldHowManyItMissed();
    void waitingRequestWakesWithTheNextEvent();
    void clientThatNeverReadsIsDropped();
    void halfOpenRequestsWhileTrafficPasses();
    void startingProblemsAreOneLine_data();
    void startingProblemsAreOneLine();
};

void tst_Control::everyCallAnswersWithLinkAndTwoDevices() {
    ControlledCore relay;
    // Checked before start(): the interface has its port while the relay itself does not yet
    // listen.
    QVERIFY(relay.controlPort() != 0);
    QVERIFY(relay.start());
    // The order of the two connects matters below, where row 1 is expected to be the first device
    // and row 2 the second.
    const std::unique_ptr<DeviceClient> first = relay.connectDevice();
    const std::unique_ptr<DeviceClient> second = relay.connectDevice();
    QVERIFY(first && second);
    // Only the first device sends. That makes it the one that gets replies, which the send without
    // a connection number relies on further down. Waiting for the server to have the bytes also
    // settles the counters before they are read.
    first->send("hello");
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(), QByteArray("hello"), kWaitMs);

    const QJsonObject status = call(relay, "GET", "/status").json();
    // Compares the whole object, so an additional field such as "listenError" would fail the test
    // too.
    QCOMPARE(status.value(QStringLiteral("service")).toObject(),
             (QJsonObject{{QStringLiteral("listening"), true},
                          {QStringLiteral("port"), relay.devicePort}}));
    const QJsonObject link = status.value(QStringLiteral("link")).toObject();
    QCOMPARE(link.value(QStringLiteral("state")).toString(), QStringLiteral("connected"));
    QCOMPARE(link.value(QStringLiteral("target")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(link.value(QStringLiteral("reached")).toString(), loopback(relay.server.port()));
    QCOMPARE(link.value(QStringLiteral("lastError")).toInt(), 0);
    QCOMPARE(status.value(QStringLiteral("devices")).toInt(), 2);
    QCOMPARE(status.value(QStringLiteral("counters"))
                 .toObject()
                 .value(QStringLiteral("bytesFromDevices"))
                 .toInteger(),
             5);
    QCOMPARE(status.value(QStringLiteral("recording"))
                 .toObject()
                 .value(QStringLiteral("enabled"))
                 .toBool(),
             false);
    QCOMPARE(status.value(QStringLiteral("control")).toObject().value(QStringLiteral("port")),
             relay.controlPort());

    const QJsonArray rows =
        call(relay, "GET", "/connections").json().value(QStringLiteral("connections")).toArray();
    // The link comes first, then the two devices in the order they connected.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).toObject().value(QStringLiteral("leg")).toString(), QStringLiteral("link"));
    QCOMPARE(rows.at(1).toObject().value(QStringLiteral("remote")).toString(),
             loopback(first->localPort()));
    // The single send of "hello" counts as one block of 5 bytes.
    QCOMPARE(rows.at(1).toObject().value(QStringLiteral("fromPeer")).toObject(),
             (QJsonObject{{QStringLiteral("bytes"), 5}, {QStringLiteral("blocks"), 1}}));
    QCOMPARE(rows.at(2).toObject().value(QStringLiteral("remote")).toString(),
             loopback(second->localPort()));

    // Sending by hand: to the device chosen, to the one that gets the replies, to the server.
    const qint64 secondId = rows.at(2).toObject().value(QStringLiteral("connection")).toInteger();
    // In the raw string \r\n is still four characters; reading the JSON turns them into CR and LF.
    // The message is therefore 9 + 2 = 11 bytes long, the number expected in the answer.
    const QJsonObject toSecond =
        call(relay, "POST", "/send",
             R"({"to":"device","connection":)" + QByteArray::number(secondId) +
                 R"(,"text":"to second\r\n"})")
            .json();
    QCOMPARE(toSecond, (QJsonObject{{QStringLiteral("outcome"), QStringLiteral("sent")},
                                    {QStringLiteral("sent"), true},
                                    {QStringLiteral("to"), QStringLiteral("device")},
                                    {QStringLiteral("bytes"), 11},
                                    {QStringLiteral("peer"), loopback(second->localPort())}}));
    QTRY_COMPARE_WITH_TIMEOUT(second->received, QByteArray("to second\r\n"), kWaitMs);
    // Without a connection number the message goes to the device that gets the replies, here the
    // first. The blank between the hex pairs is not part of the message, so two bytes arrive.
    QCOMPARE(call(relay, "POST", "/send", R"({"to":"device","hex":"00 ff"})")
                 .json()
                 .value(QStringLiteral("peer")),
             loopback(first->localPort()));
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end.
    QTRY_COMPARE_WITH_TIMEOUT(first->received, QByteArray("\x00\xff", 2), kWaitMs);
    QCOMPARE(call(relay, "POST", "/send", R"({"to":"server","text":"up"})")
                 .json()
                 .value(QStringLiteral("bytes")),
             2);
    // The server's buffer keeps what came before, so the new "up" follows the earlier "hello".
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(), QByteArray("helloup"), kWaitMs);
    // No connection has the number 999. The request is still answered with a JSON outcome, so a
    // client must look at "sent" to know whether anything left the relay.
    const QJsonObject gone =
        call(relay, "POST", "/send", R"({"to":"device","connection":999,"text":"x"})").json();
    QCOMPARE(gone.value(QStringLiteral("outcome")).toString(), QStringLiteral("deviceGone"));
    QCOMPARE(gone.value(QStringLiteral("sent")).toBool(), false);

    // The panes' last lines, as the panes show them.
    QCOMPARE(call(relay, "GET", "/panes/cloud?lines=3")
                 .json()
                 .value(QStringLiteral("lines"))
                 .toArray()
                 .size(),
             3);
    // Looks for a line equal to the text as a whole, so the two leading blanks in the first use
    // below count.
    const auto paneHas = [&](const QByteArray& pane, const QString& text) {
        const QJsonArray lines =
            call(relay, "GET", "/panes/" + pane).json().value(QStringLiteral("lines")).toArray();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QJsonValue& line) { return line.toString() == text; });
    };
    QVERIFY(paneHas("device", QStringLiteral("  hello")));
    QVERIFY(paneHas("cloud", QStringLiteral("to second")));

    // Every event from the first, in order, numbered from 1.
    const QJsonArray events =
        call(relay, "GET", "/events?after=0").json().value(QStringLiteral("events")).toArray();
    QStringList types;
    // Position and number advance together: index 0 must carry number 1, index 1 number 2, and so
    // on. A gap, a repeat or a swap fails here.
    for (qsizetype index = 0; index < events.size(); ++index) {
        QCOMPARE(events.at(index).toObject().value(QStringLiteral("seq")).toInteger(), index + 1);
        types.append(events.at(index).toObject().value(QStringLiteral("type")).toString());
    }
    // Only the beginning is fixed: the start, the attempt to reach the server, then one "opened"
    // for each of the three connections. What follows depends on the traffic.
    QCOMPARE(types.mid(0, 5), (QStringList{QStringLiteral("serviceStarted"),
                                           QStringLiteral("linkAttempt"), QStringLiteral("opened"),
                                           QStringLiteral("opened"), QStringLiteral("opened")}));
}

// Stop, start and the recording switch each answer with the state after the change, so a client
// need not ask again to see the effect.
void tst_Control::serviceButtonsAndRecording() {
    ControlledCore relay;
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);

    const QJsonObject stopped = call(relay, "POST", "/service/stop").json();
    QCOMPARE(stopped.value(QStringLiteral("service")).toObject().value(QStringLiteral("listening")),
             false);
    QCOMPARE(stopped.value(QStringLiteral("link")).toObject().value(QStringLiteral("state")),
             QStringLiteral("idle"));
    // The device does nothing to close its socket; stopping the service is what ends the
    // connection.
    QTRY_COMPARE_WITH_TIMEOUT(device->socket().state(), QAbstractSocket::UnconnectedState, kWaitMs);
    const QJsonObject started = call(relay, "POST", "/service/start", "{}").json();
    QCOMPARE(started.value(QStringLiteral("service")).toObject().value(QStringLiteral("listening")),
             true);
    // The count includes the link from before the stop. The second connection proves that starting
    // again also brought the link back.
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.connectionCount(), 2, kWaitMs);

    const QJsonObject on = call(relay, "POST", "/recording", R"({"enabled":true})").json();
    QCOMPARE(on.value(QStringLiteral("enabled")), true);
    QCOMPARE(on.value(QStringLiteral("folder")).toString(),
             relay.folder() + QStringLiteral("/records"));
    QVERIFY(call(relay, "GET", "/status")
                .json()
                .value(QStringLiteral("recording"))
                .toObject()
                .value(QStringLiteral("enabled"))
                .toBool());
    QCOMPARE(call(relay, "POST", "/recording", R"({"enabled":false})")
                 .json()
                 .value(QStringLiteral("enabled")),
             false);
}

// A fault set through the interface acts, shows in /status and /events, and goes again.
// A start on a port another program holds: the service says it does not listen, and why, both
// in the start's answer and in /status, until a tick finds the port free.
void tst_Control::statusSaysWhyThePortDoesNotListen() {
    ControlledCore relay;
    QTcpServer holder;
    // No port is named, so the system picks a free one, and the relay is then told to use the
    // same.
    QVERIFY(holder.listen(QHostAddress::LocalHost));
    FieldValues fields = relay.core().fieldValues();
    fields.localPort = QString::number(holder.serverPort());
    relay.core().setFieldValues(fields);
    // The test makes its own tick below. A running timer could try the port again at a moment the
    // test does not control.
    relay.core().supervisionTimer().stop();

    // Port 0 is expected although the fields name a real port: it tells where the service listens,
    // not what was asked for.
    const QJsonObject notListening{{QStringLiteral("listening"), false},
                                   {QStringLiteral("port"), 0},
                                   {QStringLiteral("listenError"), QStringLiteral("端口已被占用")}};
    const QJsonObject started = call(relay, "POST", "/service/start", "{}").json();
    QCOMPARE(started.value(QStringLiteral("service")).toObject(), notListening);
    QCOMPARE(call(relay, "GET", "/status").json().value(QStringLiteral("service")).toObject(),
             notListening);

    // Read before close(), because a QTcpServer that no longer listens reports port 0.
    const quint16 port = holder.serverPort();
    holder.close();
    relay.core().supervisionTimer().setFirstStartMade(true);
    // Closing the holder alone changes nothing in the relay. This tick finds the port free and
    // starts the service, and in the comparison below "listenError" is gone again.
    relay.core().onSupervisionTick();
    QCOMPARE(call(relay, "GET", "/status").json().value(QStringLiteral("service")).toObject(),
             (QJsonObject{{QStringLiteral("listening"), true}, {QStringLiteral("port"), port}}));
}

// Follows one fault named h from being added through a change to being switched off. The four
// bytes "held" are the probe: they must stay back through the first two steps and reach the device
// only after the third.
void tst_Control::faultsAreSetSeenAndRemoved() {
    ControlledCore relay;
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    // The link must be up before the test can write on the server's connection 0 below.
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.connectionCount(), 1, kWaitMs);

    const QJsonObject added =
        call(relay, "POST", "/faults", R"({"line":"hold link toward-device name=h"})").json();
    QCOMPARE(added.value(QStringLiteral("active")).toInt(), 1);
    const QJsonObject fault = added.value(QStringLiteral("faults")).toArray().at(0).toObject();
    QCOMPARE(fault.value(QStringLiteral("line")).toString(),
             QStringLiteral("hold link toward-device name=h"));
    QCOMPARE(fault.value(QStringLiteral("inEffect")), true);
    QCOMPARE(call(relay, "GET", "/status")
                 .json()
                 .value(QStringLiteral("faults"))
                 .toObject()
                 .value(QStringLiteral("active"))
                 .toInt(),
             1);
    relay.server.connection(0)->write("held");
    // That nothing arrives cannot be awaited, so this fixed time gives the bytes a chance to get
    // through if the fault does not hold them.
    QTest::qWait(200);
    QVERIFY(device->received.isEmpty());
    const QJsonArray events =
        call(relay, "GET", "/events?after=0").json().value(QStringLiteral("events")).toArray();
    // The event names the leg "server" where the line of the fault says "link".
    QVERIFY(std::any_of(events.begin(), events.end(), [](const QJsonValue& value) {
        const QJsonObject event = value.toObject();
        return event.value(QStringLiteral("type")) == QStringLiteral("fault") &&
               event.value(QStringLiteral("name")) == QStringLiteral("h") &&
               event.value(QStringLiteral("step")) == QStringLiteral("started") &&
               event.value(QStringLiteral("leg")) == QStringLiteral("server");
    }));
    // A change is one step: a refused line releases nothing, a taken one keeps the count.
    const HttpAnswer badChange =
        call(relay, "POST", "/faults", R"({"name":"h","line":"hold link toward-devic"})");
    QCOMPARE(badChange.status, 400);
    const QJsonObject changed =
        call(relay, "POST", "/faults",
             R"({"name":"h","line":"hold link toward-device duration=60000"})")
            .json();
    const QJsonObject lasting = changed.value(QStringLiteral("faults")).toArray().at(0).toObject();
    // The changed line was sent without a name; the relay shows it with name=h at the end, so the
    // fault can still be addressed by it.
    QCOMPARE(lasting.value(QStringLiteral("line")).toString(),
             QStringLiteral("hold link toward-device duration=60000 name=h"));
    // The one action on "held" happened before the change, and its count has to survive it.
    QCOMPARE(lasting.value(QStringLiteral("acted")).toInt(), 1);
    // Had the change removed the old fault and added a new one, the held bytes would have slipped
    // out in between and would show here.
    QTest::qWait(200);
    QVERIFY(device->received.isEmpty());

    const QJsonObject off =
        call(relay, "POST", "/faults", R"({"name":"h","enabled":false})").json();
    QCOMPARE(off.value(QStringLiteral("active")).toInt(), 0);
    // Switching the fault off delivers what it held; the bytes are not thrown away.
    QTRY_COMPARE_WITH_TIMEOUT(device->received, QByteArray("held"), kWaitMs);
    const HttpAnswer refused = call(relay, "POST", "/faults", R"({"line":"latency link"})");
    QCOMPARE(refused.status, 400);
    // The refusal has to name the setting that is missing from the line, so that a client can
    // correct it.
    QVERIFY(
        refused.json().value(QStringLiteral("error")).toString().contains(QStringLiteral("delay")));
    // Without a name in the query, DELETE clears the whole list.
    QVERIFY(call(relay, "DELETE", "/faults")
                .json()
                .value(QStringLiteral("faults"))
                .toArray()
                .isEmpty());
}

// Each row holds a complete request and the status it must get. The requests are written for port
// 0, which badRequests() replaces with the real port; a Host line in any other form would not be
// found there.
void tst_Control::badRequests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    // Carries the right token, so rows built with it are refused for what they ask and not for who
    // asks.
    const auto request = [](const QByteArray& method, const QByteArray& target,
                            const QByteArray& body = {}) {
        return HttpRequestText(0, method, target, kToken, body);
    };
    QTest::newRow("no token") << HttpRequestText(0, "GET", "/status", {}) << 401;
    QTest::newRow("wrong token") << HttpRequestText(0, "GET", "/status", "s3cret-tokeN") << 401;
    // The right token with one character too many: a comparison of only the beginning would let it
    // pass.
    QTest::newRow("token longer") << HttpRequestText(0, "GET", "/status", kToken + 'x') << 401;
    // The token is right but the scheme is not. The request is spelled out by hand to put Basic
    // before the token.
    QTest::newRow("not bearer")
        << QByteArray("GET /status HTTP/1.1\r\nHost: 127.0.0.1:0\r\nAuthorization: Basic " +
                      kToken + "\r\n\r\n")
        << 401;
    QTest::newRow("token only in the query")
        << HttpRequestText(0, "GET", "/status?token=" + kToken, {}) << 401;
    // A token in the address is refused even when the header is right. The row above has it only
    // in the query and gets 401, so the query never serves as authorization.
    QTest::newRow("token in the query too") << request("GET", "/status?token=" + kToken) << 400;
    // Together with the next row this fixes the order of the checks: authorization first, then the
    // path. Without a token a client cannot learn which paths exist.
    QTest::newRow("unknown path, no token") << HttpRequestText(0, "GET", "/nothing", {}) << 401;
    QTest::newRow("unknown path") << request("GET", "/nothing") << 404;
    QTest::newRow("wrong method") << request("GET", "/send") << 405;
    QTest::newRow("post to status") << request("POST", "/status") << 405;
    QTest::newRow("malformed json") << request("POST", "/send", R"({"to":"server",)") << 400;
    QTest::newRow("not an object") << request("POST", "/send", R"(["server"])") << 400;
    QTest::newRow("unknown field")
        << request("POST", "/send", R"({"to":"server","text":"x","when":1})") << 400;
    QTest::newRow("to of wrong type") << request("POST", "/send", R"({"to":5,"text":"x"})") << 400;
    QTest::newRow("to unknown") << request("POST", "/send", R"({"to":"moon","text":"x"})") << 400;
    QTest::newRow("text of wrong type")
        << request("POST", "/send", R"({"to":"server","text":7})") << 400;
    QTest::newRow("text and hex") << request("POST", "/send",
                                             R"({"to":"server","text":"a","hex":"61"})")
                                  << 400;
    QTest::newRow("neither text nor hex") << request("POST", "/send", R"({"to":"server"})") << 400;
    QTest::newRow("empty text") << request("POST", "/send", R"({"to":"server","text":""})") << 400;
    QTest::newRow("odd hex") << request("POST", "/send", R"({"to":"server","hex":"abc"})") << 400;
    // The JSON itself is valid and yields a backslash followed by q. It is the reading of the
    // message's own escapes that must refuse it.
    QTest::newRow("bad escape") << request("POST", "/send", R"({"to":"server","text":"\\q"})")
                                << 400;
    QTest::newRow("connection for the server")
        << request("POST", "/send", R"({"to":"server","connection":1,"text":"a"})") << 400;
    // 1.5 is a valid JSON number, so checking the type alone is not enough; it must not be rounded
    // to a connection that exists.
    QTest::newRow("connection not whole")
        << request("POST", "/send", R"({"to":"device","connection":1.5,"text":"a"})") << 400;
    QTest::newRow("connection as text")
        << request("POST", "/send", R"({"to":"device","connection":"1","text":"a"})") << 400;
    QTest::newRow("recording of wrong type")
        << request("POST", "/recording", R"({"enabled":"yes"})") << 400;
    QTest::newRow("recording without enabled") << request("POST", "/recording", "{}") << 400;
    QTest::newRow("start with a field") << request("POST", "/service/start", R"({"x":1})") << 400;
    QTest::newRow("events after negative") << request("GET", "/events?after=-1") << 400;
    // A number beyond the newest event is an error and not a wait for events to come.
    QTest::newRow("events after far ahead") << request("GET", "/events?after=99999999999") << 400;
    QTest::newRow("events after not a number") << request("GET", "/events?after=x") << 400;
    // One above 30, which waitingRequestWakesWithTheNextEvent() uses with success.
    QTest::newRow("events wait too long") << request("GET", "/events?wait=31") << 400;
    QTest::newRow("events unknown parameter") << request("GET", "/events?since=1") << 400;
    QTest::newRow("fault line of wrong type") << request("POST", "/faults", R"({"line":5})") << 400;
    QTest::newRow("fault line that is not a fault")
        << request("POST", "/faults", R"({"line":"latency link"})") << 400;
    QTest::newRow("fault switch without a state")
        << request("POST", "/faults", R"({"name":"x"})") << 400;
    QTest::newRow("fault switch of no fault")
        << request("POST", "/faults", R"({"name":"x","enabled":true})") << 400;
    QTest::newRow("fault change of no fault")
        << request("POST", "/faults", R"({"name":"x","line":"hold link"})") << 400;
    // Changing the line and switching the state are separate operations, so a request with both is
    // refused as a whole.
    QTest::newRow("fault change and switch at once")
        << request("POST", "/faults", R"({"name":"x","line":"hold link","enabled":true})") << 400;
    QTest::newRow("remove no fault") << request("DELETE", "/faults?name=x") << 400;
    QTest::newRow("remove with unknown parameter") << request("DELETE", "/faults?id=1") << 400;
    QTest::newRow("pane lines zero") << request("GET", "/panes/device?lines=0") << 400;
    QTest::newRow("pane lines too many") << request("GET", "/panes/cloud?lines=1001") << 400;
    // Blanks alone are not valid JSON either, so 413 instead of 400 shows that the size is judged
    // before the content.
    QTest::newRow("body just over the bound")
        << request("POST", "/send", QByteArray(RequestAdmission::kMaxBodyBytes + 1, ' ')) << 413;
    // The object is 13 characters long, and the blanks fill the body up to exactly the bound. The
    // expected 400 comes from the number where true or false belongs, which proves that the body
    // was let in and read.
    QTest::newRow("body at the bound passes")
        << request("POST", "/recording",
                   QByteArray(R"({"enabled":1})") +
                       QByteArray(RequestAdmission::kMaxBodyBytes - 13, ' '))
        << 400;
}

// Each answer names what is wrong; none of them stops the interface or the relay.
void tst_Control::badRequests() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    ControlledCore relay;
    QVERIFY(relay.start());
    // The rows were written before the interface had its port.
    request.replace("Host: 127.0.0.1:0\r\n", "Host: " + host(relay) + "\r\n");
    const HttpAnswer answer = RawHttpRequest(relay.controlPort(), request);
    QCOMPARE(answer.status, status);
    QVERIFY(!answer.json().value(QStringLiteral("error")).toString().isEmpty());
    // After the refused request an ordinary one must still succeed.
    QCOMPARE(call(relay, "GET", "/status").status, 200);
}

// Each row writes the same byte, 0x1b, in a different form: 3 characters as hex with a blank, 5 as
// an escape inside JSON, 6 as a JSON control character. In the last form the body is about six
// times as long as the message.
void tst_Control::sendTakesOneMiBInEveryForm_data() {
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("byteForm");

    QTest::newRow("hex with blanks") << QByteArray("hex") << QByteArray("1b ");
    QTest::newRow("text of escapes") << QByteArray("text") << QByteArray(R"(\\x1b)");
    QTest::newRow("text of control characters as JSON")
        << QByteArray("text") << QByteArray(R"(\u001b)");
}

// The most a message may hold passes the body's bound in its longest form.
void tst_Control::sendTakesOneMiBInEveryForm() {
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, byteForm);
    ControlledCore relay;
    QVERIFY(relay.start());
    // trimmed() removes only the blank after the last hex pair; the two text forms have nothing to
    // trim.
    const QByteArray body = R"({"to":"server",")" + field + R"(":")" +
                            byteForm.repeated(kMaxTypedMessageBytes).trimmed() + R"("})";
    const HttpAnswer answer = call(relay, "POST", "/send", body);
    QCOMPARE(answer.status, 200);
    // Counts the bytes of the message after decoding, not the characters of the body.
    QCOMPARE(answer.json().value(QStringLiteral("bytes")).toInteger(), kMaxTypedMessageBytes);
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(), QByteArray(kMaxTypedMessageBytes, '\x1b'),
                              kWaitMs);
}

// A body announced as 100 MiB is refused from its head, before any of it is read, and the client
// still reads the answer while it sends on.
void tst_Control::bodyOverTheBoundIsRefusedEarly() {
    ControlledCore relay;
    // A plain socket, because the announced length must differ from what is really sent.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, relay.controlPort());
    QVERIFY(client.waitForConnected(kWaitMs));
    client.write("POST /send HTTP/1.1\r\nHost: " + host(relay) + "\r\nAuthorization: Bearer " +
                 kToken + "\r\nContent-Length: 104857600\r\n\r\n");
    // Only 3 of the 100 MiB are ever written, so an interface that waited for the whole body would
    // not answer. The bytes also test the way the connection ends: TCP may reset a connection that
    // is closed with unread input, and the client could then lose the answer.
    client.write(QByteArray(qsizetype{3} * 1024 * 1024, 'x'));
    QByteArray received;
    // Each try adds what has arrived since the last one. The searched text is the end of the head
    // followed by the first character of the JSON body.
    VERIFY_BY_DEADLINE((received += client.readAll()).contains("\r\n\r\n{"), kWaitMs);
    QVERIFY(received.startsWith("HTTP/1.1 413 "));
    QCOMPARE(call(relay, "GET", "/status").status, 200);
}

// Announces 1000 bytes, sends 6 and then stays silent with the connection open. The relay's
// service is not even started, as the time limit belongs to the interface alone.
void tst_Control::requestThatNeverEndsTimesOut() {
    ControlledCore relay;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, relay.controlPort());
    QVERIFY(client.waitForConnected(kWaitMs));
    client.write("POST /send HTTP/1.1\r\nHost: " + host(relay) + "\r\nAuthorization: Bearer " +
                 kToken + "\r\nContent-Length: 1000\r\n\r\n{\"to\":");
    QByteArray received;
    // The listener's own limit has to run out first, so the usual wait is added on top of it.
    VERIFY_BY_DEADLINE((received += client.readAll()).contains("\r\n\r\n{"),
                       GuardedListener::kRequestMs + kWaitMs);
    QVERIFY(received.startsWith("HTTP/1.1 408 "));
}

void tst_Control::eventsCarryBlocksByteExactInOrder() {
    ControlledCore relay;
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    // Looked up while the device is connected, since only then does /connections have a row for
    // it.
    const qint64 connection = deviceConnection(relay, device->localPort());
    QByteArray sent;
    for (int block = 0; block < 40; ++block) {
        // Sizes run from 1 over 998 and 1995 up to 38,884 bytes, 777,700 in all. The block's index
        // is the seed, so a run can be repeated with the same data.
        const QByteArray bytes = RandomBytes(1 + block * 997, static_cast<quint32>(block));
        sent += bytes;
        device->send(bytes);
        // Waiting for each block keeps TCP from joining it with the next, so the relay reads many
        // different sizes.
        QTRY_COMPARE_WITH_TIMEOUT(relay.server.received().size(), sent.size(), kWaitMs);
    }
    const CollectedBlocks collected = collectFromPeer(relay, connection, 0, sent.size());
    // Checked before the bytes: with events missing, the comparison below would say little about
    // their content.
    QCOMPARE(collected.missed, 0);
    QCOMPARE(collected.bytes, sent);
}

// The ring keeps the newest events; a client that asks after one it no longer holds gets the
// oldest it has and the count of those in between.
void tst_Control::clientThatFellBehindIsToldHowManyItMissed() {
    ControlledCore relay;
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    const QByteArray block = RandomBytes(256 * 1024);
    // As many whole blocks as the ring's bound for block bytes has room for, so the number follows
    // when that bound is changed.
    const int blocks = static_cast<int>(EventRing::kMaxBlockBytes / block.size());
    for (int index = 0; index < blocks; ++index)
        device->send(block);
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received().size(), blocks * block.size(), kWaitMs);
    // Asks as a client that has read event 1 and nothing since.
    const QJsonObject answer = call(relay, "GET", "/events?after=1").json();
    const qint64 missed = answer.value(QStringLiteral("missed")).toInteger();
    // Makes sure that the ring really let events go; otherwise the sum below would hold without
    // testing anything.
    QVERIFY(missed > 0);
    const QJsonArray events = answer.value(QStringLiteral("events")).toArray();
    QVERIFY(!events.isEmpty());
    // The client was due event 2. If 10 were missed, those are 2 to 11, and the first one
    // delivered is 12, which is 2 + 10.
    QCOMPARE(events.first().toObject().value(QStringLiteral("seq")).toInteger(), 2 + missed);
}

void tst_Control::waitingRequestWakesWithTheNextEvent() {
    ControlledCore relay;
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    // The starting point for both waits. An event after this number would end a wait at once, so
    // the test causes none until the device sends.
    const qint64 newest =
        call(relay, "GET", "/events").json().value(QStringLiteral("newest")).toInteger();

    // Nothing comes: the answer is empty once the wait is over.
    const HttpAnswer quiet =
        call(relay, "GET", "/events?wait=1&after=" + QByteArray::number(newest));
    QCOMPARE(quiet.status, 200);
    QCOMPARE(quiet.json().value(QStringLiteral("events")).toArray().size(), 0);
    // An empty answer gives back the number asked with, so a client can use "last" for its next
    // request in either case.
    QCOMPARE(quiet.json().value(QStringLiteral("last")).toInteger(), newest);

    // call() would wait for the answer, and the test could then not send the bytes that are to
    // bring it about.
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, relay.controlPort());
    QVERIFY(waiting.waitForConnected(kWaitMs));
    waiting.write(HttpRequestText(relay.controlPort(), "GET",
                                  "/events?wait=30&after=" + QByteArray::number(newest), kToken));
    // The relay goes on while the request waits.
    QCOMPARE(call(relay, "GET", "/status").status, 200);
    // Another request has been answered in the meantime, yet nothing has come here: the request is
    // really being held.
    QVERIFY(waiting.bytesAvailable() == 0);
    device->send("wake");
    QByteArray received;
    // 77 61 6B 65 are the ASCII codes of "wake", so the answer carries the very block that woke
    // it.
    VERIFY_BY_DEADLINE((received += waiting.readAll()).contains("\"hex\":\"77616B65\""), kWaitMs);
    QVERIFY(received.startsWith("HTTP/1.1 200 "));
}

// Pipelined requests whose answers are never read fill nothing beyond the bound: the connection
// is dropped, and the interface answers others.
void tst_Control::clientThatNeverReadsIsDropped() {
    ControlledCore relay;
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    // Eight blocks make 4 MiB of traffic, and events carry bytes as hex, two characters for each.
    // Whatever part the ring still holds makes each answer below large.
    const QByteArray block = RandomBytes(512 * 1024);
    for (int index = 0; index < 8; ++index)
        device->send(block);
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received().size(), 8 * block.size(), kWaitMs);

    PlainDevice greedy;
    // Set before connecting, as the receive buffer decides the window offered from the handshake
    // on. With so little room in the system, the unread answers pile up on the relay's side.
    greedy.setOption(SOL_SOCKET, SO_RCVBUF, 4096);
    QVERIFY(greedy.connectTo(relay.controlPort()));
    const QByteArray request =
        HttpRequestText(relay.controlPort(), "GET", "/events?after=0", kToken);
    // At most 64 requests go out on the one connection. The loop ends early once the relay has
    // dropped it.
    for (int index = 0; index < 64 && !greedy.wasReset(); ++index) {
        greedy.send(request);
        // Between the greedy requests, another client must still get its answer each time.
        QCOMPARE(call(relay, "GET", "/status").status, 200);
    }
    VERIFY_BY_DEADLINE(greedy.wasReset(), kWaitMs);
}

// 1,000 connections that each send half a request and wait, while 64 MiB pass from a device to
// the server: every byte arrives, and a proper request is answered afterwards.
void tst_Control::halfOpenRequestsWhileTrafficPasses() {
    ControlledCore relay;
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    std::vector<std::unique_ptr<QTcpSocket>> halfOpen;
    // The token is right, but the line ends of the head are missing, so the request stays
    // unfinished without being wrong.
    const QByteArray half =
        "GET /status HTTP/1.1\r\nHost: " + host(relay) + "\r\nAuthorization: Bearer " + kToken;
    const QByteArray chunk = RandomBytes(1024 * 1024);
    constexpr int kChunks = 64;
    QByteArray sent;
    for (int index = 0; index < 1000; ++index) {
        // The vector may move its pointers as it grows, but the sockets stay where they are, so
        // the address the lambda below keeps remains valid.
        auto& socket = halfOpen.emplace_back(std::make_unique<QTcpSocket>());
        socket->connectToHost(QHostAddress::LocalHost, relay.controlPort());
        // Connecting is asynchronous, so the half request is written only once the connection
        // stands. Naming the socket as the context ties the lambda's life to it.
        connect(socket.get(), &QAbstractSocket::connected, socket.get(),
                [socket = socket.get(), half] { socket->write(half); });
        // Spreads the traffic over the connects: the indexes 0, 16 and so on to 992 give 63
        // chunks, and the loop further down sends the 64th.
        if (index % 16 == 0 && sent.size() < kChunks * chunk.size()) {
            device->send(chunk);
            sent += chunk;
        }
        // Lets the event loop run now and then, so that connects and traffic advance together
        // instead of all after the loop.
        if (index % 100 == 0)
            QTest::qWait(1);
    }
    while (sent.size() < kChunks * chunk.size()) {
        device->send(chunk);
        sent += chunk;
    }
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received().size(), sent.size(), 60000);
    QVERIFY(relay.server.received() == sent);
    // Afterwards: once the last of the thousand has arrived (the system retries connects that
    // found the listener's queue full) and those kept have had their turn.
    VERIFY_BY_DEADLINE(std::none_of(halfOpen.cbegin(), halfOpen.cend(),
                                    [](const auto& socket) {
                                        // Only sockets still connecting hold up the wait. One the
                                        // relay has already dropped counts as settled.
                                        return socket->state() == QAbstractSocket::ConnectingState;
                                    }),
                       60000);
    QTest::qWait(GuardedListener::kEvictableAfterMs);
    const HttpAnswer status = call(relay, "GET", "/status");
    QCOMPARE(status.status, 200);
    // The relay's own count must agree as well: 64 MiB are 67,108,864 bytes.
    QCOMPARE(status.json()
                 .value(QStringLiteral("counters"))
                 .toObject()
                 .value(QStringLiteral("bytesFromDevices"))
                 .toInteger(),
             sent.size());
}

// Each row gives a settings section, the lines expected in the panes and whether the interface
// ends up listening. %1 stands for a port known only once the test runs.
void tst_Control::startingProblemsAreOneLine_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("listening");

    // Leaves out the port, which each row adds. Port=0 lets the system choose a free one.
    const QByteArray on = "[Control]\nEnabled=1\nToken=" + kToken + '\n';
    QTest::newRow("off by default") << QByteArray() << QStringList() << false;
    // Token and port are there, but Enabled=0 decides, and nothing is said about it.
    QTest::newRow("off when written so")
        << QByteArray("[Control]\nEnabled=0\nPort=0\nToken=" + kToken + '\n') << QStringList()
        << false;
    QTest::newRow("no token") << QByteArray("[Control]\nEnabled=1\nPort=0\n")
                              << QStringList{QStringLiteral("控制接口未开启: 没有设置 Token")}
                              << false;
    // Ends without a number on purpose: by this ending the test knows where to add the occupied
    // port.
    QTest::newRow("port in use") << on + "Port="
                                 << QStringList{QStringLiteral(
                                        "无法开启控制接口 127.0.0.1:%1: 端口已被占用")}
                                 << false;
    QTest::newRow("address not here")
        << on + "Port=0\nListen=192.0.2.1\nAllowRemote=1\n"
        << QStringList{QStringLiteral("无法开启控制接口 192.0.2.1:0: 本机没有这个地址")} << false;
    QTest::newRow("not an address")
        << on + "Port=0\nListen=relay.example\n"
        << QStringList{QStringLiteral("无法开启控制接口 relay.example: 不是有效的地址")} << false;
    QTest::newRow("beyond loopback, said once")
        << on + "Port=0\nListen=0.0.0.0\n"
        << QStringList{QStringLiteral(
               "无法开启控制接口 0.0.0.0:0: 不是本机回环地址, 另需 AllowRemote=1")}
        << false;
    // The same address as in the row above, now permitted: the interface listens, and a second
    // line warns that the traffic is not encrypted.
    QTest::newRow("beyond loopback, said twice")
        << on + "Port=0\nListen=0.0.0.0\nAllowRemote=1\n"
        << QStringList{QStringLiteral("控制接口已开启: http://0.0.0.0:%1"),
                       QStringLiteral("控制接口 0.0.0.0:%1 不加密: 请求和令牌以明文经过网络")}
        << true;
    QTest::newRow("on") << on + "Port=0\n"
                        << QStringList{QStringLiteral("控制接口已开启: http://127.0.0.1:%1")}
                        << true;
}

// What keeps the interface from starting, or what it must warn of, is said once, in both panes,
// and the relay runs on.
void tst_Control::startingProblemsAreOneLine() {
    QFETCH(QByteArray, section);
    QFETCH(QStringList, lines);
    QFETCH(bool, listening);
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost));
    // Must happen before the relay is built, because it takes its settings in the constructor.
    if (section.endsWith("Port="))
        section += QByteArray::number(occupant.serverPort()) + '\n';
    ControlledCore relay(section);
    // Read straight after construction: by then the interface has either got its port or given up.
    QCOMPARE(relay.controlPort() != 0, listening);
    for (QString& line : lines) {
        // Lines without a port are left alone, as arg() finds nothing to replace in them. When the
        // interface listens, the port is its own; otherwise it is the occupied one it failed to
        // get.
        if (line.contains(QLatin1String("%1")))
            line = line.arg(listening ? relay.controlPort() : occupant.serverPort());
    }
    // The whole list is compared, so an empty one demands that nothing was logged, and a line said
    // twice fails.
    QCOMPARE(LoggedLines(relay.output(), Pane::Device), lines);
    QCOMPARE(LoggedLines(relay.output(), Pane::Cloud), lines);
    // Traffic from device to server must pass in each row, whether or not the interface came up.
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    device->send("on");
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(), QByteArray("on"), kWaitMs);
}

// Runs the tests on a QCoreApplication, which supplies the event loop the sockets need without
// requiring a display.
QTEST_GUILESS_MAIN(tst_Control)
#include "tst_control.moc"
