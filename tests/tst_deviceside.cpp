/*
 * Runs a RelayCore inside a CoreFixture between real loopback sockets: DeviceClient objects stand
 * for devices, a ServerStandIn for the forwarding server. Bytes go from device socket through
 * listener and link to the server, while the relay writes pane lines that the tests read back with
 * LoggedLines. A ServerStandIn meant to be up from the start has to listen before the fixture is
 * built, because its port is part of the settings. Everything happens in the event loop, so a
 * check first waits with a QTRY macro for a visible effect. A device's Connect and Accept lines
 * come first in its pane, which is why later checks skip them with mid(2).
 */
#include "CoreFixture.h"
#include "LoopbackPeers.h"

#include "platform/Connection.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"

#include <QRegularExpression>
#include <QTest>
#include <memory>

namespace {

// Upper bound of one wait, not a delay: the QTRY macros return as soon as their condition holds,
// so a long limit costs time only when a test fails.
constexpr int kWaitMs = 10000;

// The event must bring its own trailing space. The port is the device's local one, which the relay
// sees as the remote port of the connection.
QString deviceLine(const QString& event, const DeviceClient& device) {
    return event + QStringLiteral("127.0.0.1 ") + QString::number(device.localPort());
}

} // namespace

// The device side: every device block logged in the device pane and forwarded, unchanged and
// in order, to the forwarding server.
class tst_DeviceSide : public QObject {
    Q_OBJECT

private slots:
    void connectAndAcceptLines();
    // Qt Test finds this slot by its _data suffix and runs blockLines once for each row it adds;
    // it is not a test of its own.
    void blockLines_data();
    void blockLines();
    void blocksReachServerInOrder();
    void reopenWhenServerComesUp();
    void reopenRefusedDiscardsHeldBlock();
    void remotePortNotInteger();
    void slowServerGetsEveryByteWithBoundedMemory();
    void deviceResetGivesErrorAndDisconnect();
    void restartDropsDevicesWithoutLines();
    void manyDevicesComeAndGo();
};

void tst_DeviceSide::connectAndAcceptLines() {
    // Nothing listens on the server port, so the link cannot come up; that shows in the cloud pane
    // and leaves the device lines checked here alone.
    CoreFixture fixture(LoopbackSettings(0, FreeLoopbackPort()));
    DeviceClient device(fixture.startService());
    QVERIFY(device.waitConnected());
    const RecordedOutput& output = fixture.output();
    // The system completes a connect before the relay accepts it, so a connected device does not
    // yet mean that both lines are there.
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(output, Pane::Device).size(), 2, kWaitMs);
    QCOMPARE(LoggedLines(output, Pane::Device),
             QStringList({deviceLine(QStringLiteral("Connect to "), device),
                          deviceLine(QStringLiteral("Accept "), device)}));
    QCOMPARE(output.peer(Pane::Device),
             QStringLiteral("接收 127.0.0.1:%1").arg(device.localPort()));
    // Each line ends with the time.
    QVERIFY(
        output.lines(Pane::Device)
            .at(0)
            .contains(QRegularExpression(QStringLiteral(" \\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))));
}

// Each row gives the bytes the device sends, the hex setting, and the pane lines expected after
// the Connect and Accept lines.
void tst_DeviceSide::blockLines_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QStringList>("lines");
    const QString heading = QStringLiteral("--From device");
    const QString string = QStringLiteral("  --string");
    const QString hexHeading = QStringLiteral("  --Hex");
    QTest::newRow("text, hex off")
        << QByteArray("hello") << false << QStringList{heading, string, QStringLiteral("  hello")};
    QTest::newRow("text, hex on") << QByteArray("hello") << true
                                  << QStringList{heading, string, QStringLiteral("  hello"),
                                                 hexHeading, QStringLiteral("  68656C6C6F")};
    // The length 5 is given because a QByteArray made from a plain literal would stop at the zero
    // byte. The text ends after "ab", while the hex covers all five bytes: 61 62 00 63 64.
    QTest::newRow("zero byte ends the text, not the hex")
        << QByteArray("ab\0cd", 5) << true
        << QStringList{heading, string, QStringLiteral("  ab"), hexHeading,
                       QStringLiteral("  6162006364")};
    // CR LF counts as one break, and a lone CR or LF as one each, so the bytes give four lines.
    // Only the first has the two-space indent.
    QTest::newRow("line breaks start pane lines") << QByteArray("a\r\nb\rc\nd") << false
                                                  << QStringList{heading,
                                                                 string,
                                                                 QStringLiteral("  a"),
                                                                 QStringLiteral("b"),
                                                                 QStringLiteral("c"),
                                                                 QStringLiteral("d")};
    // FF and FE can't occur in UTF-8, and each becomes one U+FFFD in the text. The hex is made
    // from the raw bytes, so it still shows FFFE, then three bytes for each of the two characters.
    QTest::newRow("invalid utf-8")
        << QByteArray("\xff\xfe设备") << true
        << QStringList{heading, string, QStringLiteral("  \uFFFD\uFFFD设备"), hexHeading,
                       QStringLiteral("  FFFEE8AEBEE5A487")};
}

// One block per device write on an idle loopback connection.
void tst_DeviceSide::blockLines() {
    QFETCH(QByteArray, block);
    QFETCH(bool, hex);
    QFETCH(QStringList, lines);
    ServerStandIn server;
    QVERIFY(server.listen());
    CoreFixture fixture(LoopbackSettings(0, server.port(), hex));
    DeviceClient device(fixture.startService());
    QVERIFY(device.waitConnected());
    // With the link still down, the block would be held and the pane would get an extra line
    // saying that the server is not connected.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.core().link().isActive(), kWaitMs);
    device.send(block);
    QTRY_COMPARE_WITH_TIMEOUT(server.received(), block, kWaitMs);
    QCOMPARE(LoggedLines(fixture.output(), Pane::Device).mid(2), lines);
}

void tst_DeviceSide::blocksReachServerInOrder() {
    ServerStandIn server;
    QVERIFY(server.listen());
    CoreFixture fixture(LoopbackSettings(0, server.port(), true));
    const quint16 port = fixture.startService();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.core().link().isActive(), kWaitMs);
    DeviceClient first(port);
    DeviceClient second(port);
    QVERIFY(first.waitConnected());
    QVERIFY(second.waitConnected());
    // Two devices, one link: both devices' bytes arrive, each device's in its own order.
    const QByteArray burst = RandomBytes(qsizetype{4} * 1024 * 1024);
    // Four MiB cannot pass as one block, so the second device's message may land before, inside or
    // after the burst.
    first.send(burst);
    second.send("from the second device");
    // Waits for 4194304 + 22 bytes; the - 1 leaves out the literal's terminating zero. Comparing
    // sizes keeps the repeated check cheap.
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(),
                              burst.size() + qsizetype(sizeof "from the second device") - 1,
                              kWaitMs);
    QByteArray fromFirst = server.received();
    // The short message must arrive in one piece. Cutting it out has to leave exactly the first
    // device's burst, which proves that nothing was lost or reordered around it.
    const qsizetype at = fromFirst.indexOf("from the second device");
    QVERIFY(at >= 0);
    fromFirst.remove(at, qsizetype(sizeof "from the second device") - 1);
    QVERIFY(fromFirst == burst);
}

void tst_DeviceSide::reopenWhenServerComesUp() {
    ServerStandIn server;
    QVERIFY(server.listen());
    CoreFixture fixture(LoopbackSettings(0, server.port(), false));
    RelayCore& core = fixture.core();
    DeviceClient device(fixture.startService());
    QVERIFY(device.waitConnected());
    QTRY_VERIFY_WITH_TIMEOUT(core.link().isActive(), kWaitMs);
    // The server drops the link; the next block finds it down.
    server.connection(0)->disconnectFromHost();
    // The relay must have noticed the drop before the device sends, or the block could be written
    // to the dying link instead of being held.
    QTRY_VERIFY_WITH_TIMEOUT(!core.link().isActive(), kWaitMs);

    device.send("held");
    // The block itself triggers the new connection. It is the server's second, hence index 1 in
    // the next check.
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.received(1), QByteArray("held"), kWaitMs);
    QCOMPARE(LoggedLines(fixture.output(), Pane::Device).mid(2),
             QStringList({QStringLiteral("--From device"), QStringLiteral("  --string"),
                          QStringLiteral("  held"), QStringLiteral("  转发的服务器没连接!")}));
    QTRY_VERIFY_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Cloud)
                                 .constLast()
                                 .startsWith(QStringLiteral("Connect to 127.0.0.1 ")),
                             kWaitMs);

    // With the link up again the next block goes straight out.
    device.send("direct");
    // received(1) gathers all bytes of the second connection, so "held" and "direct" show up
    // joined, in sending order.
    QTRY_COMPARE_WITH_TIMEOUT(server.received(1), QByteArray("helddirect"), kWaitMs);
    // With hex off, the notice about the missing server would follow the text. The text being last
    // shows that this block found the link up.
    QCOMPARE(LoggedLines(fixture.output(), Pane::Device).constLast(), QStringLiteral("  direct"));
}

void tst_DeviceSide::reopenRefusedDiscardsHeldBlock() {
    const quint16 serverPort = FreeLoopbackPort();
    CoreFixture fixture(LoopbackSettings(0, serverPort, true));
    DeviceClient device(fixture.startService());
    QVERIFY(device.waitConnected());
    // The attempt made at service start has to fail first, so that the second error line below can
    // only come from the block. 10061 is the Winsock code for a refused connection.
    QTRY_VERIFY_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Cloud).size() == 1, kWaitMs);
    QCOMPARE(LoggedLines(fixture.output(), Pane::Cloud),
             QStringList(QStringLiteral("error  10061")));

    device.send("lost");
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Cloud).size(), 2, kWaitMs);
    QCOMPARE(LoggedLines(fixture.output(), Pane::Cloud).constLast(),
             QStringLiteral("error  10061"));
    // The notice stands between the text and the hex part, unlike the case with hex off, where it
    // is the last line.
    QCOMPARE(LoggedLines(fixture.output(), Pane::Device).mid(2),
             QStringList({QStringLiteral("--From device"), QStringLiteral("  --string"),
                          QStringLiteral("  lost"), QStringLiteral("  转发的服务器没连接!"),
                          QStringLiteral("  --Hex"), QStringLiteral("  6C6F7374")}));

    // A server that comes up later never sees the discarded block.
    ServerStandIn server;
    // Listens on the very port that refused before. The second error line has been awaited by now,
    // so the reopening has ended and "lost" is no longer pending.
    QVERIFY(server.listen(serverPort));
    device.send("next");
    QTRY_COMPARE_WITH_TIMEOUT(server.received(), QByteArray("next"), kWaitMs);
}

void tst_DeviceSide::remotePortNotInteger() {
    CoreFixture fixture(LoopbackSettings(0, FreeLoopbackPort(), true));
    RelayCore& core = fixture.core();
    DeviceClient device(fixture.startService());
    QVERIFY(device.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Cloud).size(), 1, kWaitMs);
    // Changed while the service runs: the reopening has to use the field's present value, not the
    // one it started with.
    fixture.setField(&FieldValues::remotePort, QStringLiteral("abc"));

    device.send("x");
    // Eight lines are Connect, Accept, two headings, the text, the notice, the hex heading and the
    // hex. Waiting for the last means that the block is fully handled.
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Device).size(), 8, kWaitMs);
    QCOMPARE(LoggedLines(fixture.output(), Pane::Device).mid(2, 4),
             QStringList({QStringLiteral("--From device"), QStringLiteral("  --string"),
                          QStringLiteral("  x"), QStringLiteral("  转发的服务器没连接!")}));
    // A port that is no number starts no attempt, and the cloud pane keeps only the error line
    // from the start.
    QVERIFY(!core.link().isConnecting());
    QCOMPARE(LoggedLines(fixture.output(), Pane::Cloud).size(), 1);
}

// A server that stops reading slows the device down: the relay's queue stays bounded, and
// once the server reads again it gets every byte in order.
void tst_DeviceSide::slowServerGetsEveryByteWithBoundedMemory() {
    ServerStandIn server;
    QVERIFY(server.listen());
    // Set before the relay connects, so that the server reads nothing from the first byte on.
    server.setReading(false);
    CoreFixture fixture(LoopbackSettings(0, server.port(), false));
    RelayCore& core = fixture.core();
    DeviceClient device(fixture.startService());
    QVERIFY(device.waitConnected());
    QTRY_VERIFY_WITH_TIMEOUT(core.link().isActive(), kWaitMs);

    // 64 MiB is meant to exceed what the socket buffers on both hops and the relay's queue hold
    // together, so a part has to stay in the device.
    const QByteArray payload = RandomBytes(qsizetype{64} * 1024 * 1024);
    device.socket().write(payload);
    // Back-pressure reaches the device: its own socket cannot hand everything over.
    QTRY_VERIFY_WITH_TIMEOUT(core.link().connection()->isBacklogged(), kWaitMs);
    // Gives the transfer time to come to a standstill; otherwise unsent bytes could simply mean
    // that the device was still busy sending.
    QTest::qWait(500);
    QVERIFY(device.socket().bytesToWrite() > 0);
    // The bound leaves room for one full block above the high mark.
    QVERIFY(core.link().connection()->queuedBytes() <=
            Connection::kBacklogHigh + Connection::kMaxBlock);

    server.setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), payload.size(), 30000);
    QVERIFY(server.received() == payload);
    QCOMPARE(core.link().connection()->queuedBytes(), 0);
}

void tst_DeviceSide::deviceResetGivesErrorAndDisconnect() {
    CoreFixture fixture(LoopbackSettings(0, FreeLoopbackPort()));
    RelayCore& core = fixture.core();
    DeviceClient device(fixture.startService());
    QVERIFY(device.waitConnected());
    // The relay must have taken the connection before the reset, or there may be none to log an
    // error for.
    QTRY_COMPARE_WITH_TIMEOUT(core.listener().connectionCount(), 1, kWaitMs);
    // Kept now because the socket no longer has its port after the reset.
    const quint16 devicePort = device.localPort();

    device.reset();
    QTRY_COMPARE_WITH_TIMEOUT(core.listener().connectionCount(), 0, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Device).size(), 4, kWaitMs);
    // The error comes before the disconnect line. 10054 is the Winsock code for a connection reset
    // by the peer.
    QCOMPARE(LoggedLines(fixture.output(), Pane::Device).mid(2),
             QStringList({QStringLiteral("error 127.0.0.1 10054"),
                          QStringLiteral("Disconnect from 127.0.0.1 %1").arg(devicePort)}));
}

void tst_DeviceSide::restartDropsDevicesWithoutLines() {
    CoreFixture fixture(LoopbackSettings(0, FreeLoopbackPort()));
    RelayCore& core = fixture.core();
    DeviceClient device(fixture.startService());
    QVERIFY(device.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Device).size(), 2, kWaitMs);
    const QString peer = fixture.output().peer(Pane::Device);

    // The service started with port 0, which lets the system choose. Writing the chosen port into
    // the field makes the restart ask for the same one again.
    fixture.setField(&FieldValues::localPort, QString::number(fixture.listeningPort()));
    core.start();
    QTRY_COMPARE_WITH_TIMEOUT(device.socket().state(), QAbstractSocket::UnconnectedState, kWaitMs);
    QCOMPARE(core.listener().connectionCount(), 0);
    // Still just Connect and Accept: a device dropped by a restart gets no Disconnect line, and
    // the pane's peer text stays as it was.
    QCOMPARE(LoggedLines(fixture.output(), Pane::Device).size(), 2);
    QCOMPARE(fixture.output().peer(Pane::Device), peer);
}

// With a backlog of 5 the system itself may turn some of 100 simultaneous connects away; every
// connection the relay did take is logged, and none outlives its device.
void tst_DeviceSide::manyDevicesComeAndGo() {
    CoreFixture fixture(LoopbackSettings(0, FreeLoopbackPort(), false));
    RelayCore& core = fixture.core();
    const quint16 port = fixture.startService();
    std::vector<std::unique_ptr<DeviceClient>> devices;
    devices.reserve(100);
    // No client is waited for, so the connects overlap and compete for the backlog.
    for (int i = 0; i < 100; ++i)
        devices.push_back(std::make_unique<DeviceClient>(port));
    QTRY_VERIFY_WITH_TIMEOUT(core.listener().connectionCount() >= 5, kWaitMs);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Even devices reset and odd ones close in order, so both ways of ending run mixed
        // together.
        if (i % 2 == 0)
            devices[i]->reset();
        else
            devices[i]->socket().disconnectFromHost();
    }
    QTRY_COMPARE_WITH_TIMEOUT(core.listener().connectionCount(), 0, kWaitMs);
    const QStringList lines = LoggedLines(fixture.output(), Pane::Device);
    // Counts the lines that match a pattern. Error lines are left out of the comparison, since
    // resets add them besides the Disconnect lines.
    const auto count = [&lines](const char* pattern) {
        return lines.filter(QRegularExpression(QLatin1String(pattern))).size();
    };
    const qsizetype connects = count("^Connect to 127\\.0\\.0\\.1 \\d+$");
    QVERIFY(connects >= 5);
    QCOMPARE(count("^Accept 127\\.0\\.0\\.1 \\d+$"), connects);
    QCOMPARE(count("^Disconnect from 127\\.0\\.0\\.1 \\d+$"), connects);
}

// Provides a main with a QCoreApplication, so sockets get an event loop without a display. The moc
// file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_DeviceSide)
#include "tst_deviceside.moc"
