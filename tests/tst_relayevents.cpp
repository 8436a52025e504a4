/*
 * Runs the relay core inside the test process, between a loopback server and loopback devices, and
 * checks the lines and bytes an EventLog gathers from the core's events. Each test builds its own
 * relay and log, so nothing passes from one to the next. The log sees what happens after it is
 * attached, so it is made before the start, or after the device has connected where a restart is
 * the subject. Waits between steps let the event loop run and fix the order of the events, which
 * the list comparisons rely on.
 */
#include "EventLog.h"
#include "LinkedCore.h"

#include "platform/Listener.h"
#include "platform/UpstreamLink.h"

#include <QTest>
#include <memory>

namespace {

constexpr int kWaitMs = 10000;

QString loopback(quint16 port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

} // namespace

// The relay's traffic as typed events: what the recorder and the connections window see.
class tst_RelayEvents : public QObject {
    Q_OBJECT

private slots:
    void connectionsAndBlocksBothWays();
    void startDropsEveryConnection();
    void blockHeldForFailedAttemptIsDropped();
    void serverBlockWithoutDevice();
};

// Every connection is opened and ended once with its real ends; every block is seen where it
// was read and where it was handed on.
void tst_RelayEvents::connectionsAndBlocksBothWays() {
    LinkedCore relay(false);
    EventLog events(relay.core().events());
    QVERIFY(relay.start());
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.connectionCount(), 1, kWaitMs);
    // The server's peer port is the link's local port at the relay; it is read now because a
    // closed socket no longer reports it.
    const quint16 linkLocalPort = relay.server.connection(0)->peerPort();
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    device->send("ping");
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(), QByteArray("ping"), kWaitMs);
    relay.server.connection(0)->write("pong");
    QTRY_COMPARE_WITH_TIMEOUT(device->received, QByteArray("pong"), kWaitMs);
    // Read before the disconnect for the same reason: afterwards the socket has no local port to
    // give.
    const QString devicePeer = loopback(device->localPort());
    device->socket().disconnectFromHost();
    // The device must be gone before the link is reset, or the two "ended" lines could come in
    // either order.
    QTRY_COMPARE_WITH_TIMEOUT(relay.core().listener().connectionCount(), 0, kWaitMs);
    ResetConnection(*relay.server.connection(0));
    QTRY_VERIFY_WITH_TIMEOUT(!relay.core().link().isActive(), kWaitMs);

    const QString server = loopback(relay.server.port());
    QCOMPARE(events.lines,
             (QStringList{QStringLiteral("started 127.0.0.1 %1").arg(relay.server.port()),
                          QStringLiteral("attempt connect 127.0.0.1 %1").arg(relay.server.port()),
                          QStringLiteral("opened server ") + server,
                          QStringLiteral("opened device ") + devicePeer,
                          QStringLiteral("ended device %1 by peer 0").arg(devicePeer),
                          QStringLiteral("ended server %1 reset 10054").arg(server)}));
    const ConnectionInfo link = events.openedOn(Leg::Server).constFirst();
    const ConnectionInfo deviceConnection = events.openedOn(Leg::Device).constFirst();
    QVERIFY(link.id != deviceConnection.id);
    QCOMPARE(link.local.port, linkLocalPort);
    QCOMPARE(deviceConnection.local, (PeerText{QStringLiteral("127.0.0.1"), relay.devicePort}));
    // Each block is checked under two ids: "ping" is read from the device's connection and handed
    // to the link's, "pong" the other way round.
    QCOMPARE(events.fromPeer.value(deviceConnection.id), QByteArray("ping"));
    QCOMPARE(events.toPeer.value(link.id), QByteArray("ping"));
    QCOMPARE(events.fromPeer.value(link.id), QByteArray("pong"));
    QCOMPARE(events.toPeer.value(deviceConnection.id), QByteArray("pong"));
}

// A start ends the devices and the link as the user's own drop.
void tst_RelayEvents::startDropsEveryConnection() {
    LinkedCore relay(false);
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    // Attached after the first start and the device's connection, so the list begins with what the
    // second start causes.
    EventLog events(relay.core().events());
    relay.core().start();
    const QString server = loopback(relay.server.port());
    // Compared without a wait in between, so these three events must be out when start() returns;
    // the new link follows later and is awaited below.
    QCOMPARE(
        events.lines.mid(0, 3),
        (QStringList{QStringLiteral("ended device %1 dropped 0").arg(loopback(device->localPort())),
                     QStringLiteral("started 127.0.0.1 %1").arg(relay.server.port()),
                     QStringLiteral("ended server %1 dropped 0").arg(server)}));
    QTRY_COMPARE_WITH_TIMEOUT(events.openedOn(Leg::Server).size(), 1, kWaitMs);
}

// A device block that finds the link down waits for the attempt; the refused attempt drops it.
void tst_RelayEvents::blockHeldForFailedAttemptIsDropped() {
    // Nothing listens on the port given for the server, so each attempt to reach it is refused.
    CoreFixture fixture(LoopbackSettings(0, FreeLoopbackPort(), false));
    EventLog events(fixture.core().events());
    DeviceClient device(fixture.startService());
    QVERIFY(device.waitConnected());
    // Lets the events of the start and of the device's arrival pass, then clears them, so the next
    // four lines belong to the block.
    QTRY_COMPARE_WITH_TIMEOUT(events.lines.size(), 4, kWaitMs);
    events.lines.clear();
    device.send("wait");
    QTRY_COMPARE_WITH_TIMEOUT(events.lines.size(), 4, kWaitMs);
    // "wait" is 4 bytes, hence "held 4" and, after the refusal, "dropped 1 4"; the first of the
    // four lines is left out of the comparison.
    QCOMPARE(events.lines.mid(1),
             (QStringList{QStringLiteral("held 4"), QStringLiteral("attempt failed 10061"),
                          QStringLiteral("dropped 1 4")}));
}

// With no device connected, the server's block has nowhere to go and is reported by its size:
// "nobody" is 6 bytes.
void tst_RelayEvents::serverBlockWithoutDevice() {
    LinkedCore relay(false);
    EventLog events(relay.core().events());
    QVERIFY(relay.start());
    relay.server.connection(0)->write("nobody");
    QTRY_VERIFY_WITH_TIMEOUT(events.lines.contains(QStringLiteral("undelivered 6")), kWaitMs);
}

QTEST_GUILESS_MAIN(tst_RelayEvents)
#include "tst_relayevents.moc"
