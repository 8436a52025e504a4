#include "LinkedCore.h"

#include "platform/Connection.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"

#include <QTest>
#include <memory>

namespace {

constexpr int kWaitMs = 10000;

} // namespace

// The cloud side: the link's events in the cloud pane, and every block of the forwarding
// server delivered, unchanged, to the oldest device still connected.
class tst_CloudSide : public QObject {
    Q_OBJECT

private slots:
    void connectLineAndLabel();
    void blockGoesToFirstDeviceOnly_data();
    void blockGoesToFirstDeviceOnly();
    void blockWithoutDevice();
    void hexLinesComeBeforeFailingSend();
    void slowDeviceGetsEveryByteWithBoundedMemory();
    void serverCloseKeepsLabel();
    void serverResetThenNextDeviceBlockReopens();
    void startWhileBlocksQueuedForDevice();
};

void tst_CloudSide::connectLineAndLabel() {
    LinkedCore relay(true);
    QVERIFY(relay.start());
    const QString peer = QStringLiteral("127.0.0.1 %1").arg(relay.server.port());
    QCOMPARE(LoggedLines(relay.output(), Pane::Cloud),
             QStringList(QStringLiteral("Connect to ") + peer));
    QCOMPARE(relay.output().peer(Pane::Cloud),
             QStringLiteral("回复 127.0.0.1:%1").arg(relay.server.port()));
}

void tst_CloudSide::blockGoesToFirstDeviceOnly_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QStringList>("lines");
    const QString heading = QStringLiteral("--From Cloud");
    QTest::newRow("hex off") << QByteArray("reply") << false
                             << QStringList{heading, QStringLiteral("reply")};
    QTest::newRow("hex on") << QByteArray("reply") << true
                            << QStringList{heading, QStringLiteral("reply"),
                                           QStringLiteral("  --Hex"),
                                           QStringLiteral("  7265706C79")};
    QTest::newRow("zero byte and CR LF")
        << QByteArray("a\r\nb\0c", 6) << true
        << QStringList{heading, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("  --Hex"),
                       QStringLiteral("  610D0A620063")};
}

// Only the first device receives, also when only the second has sent anything.
void tst_CloudSide::blockGoesToFirstDeviceOnly() {
    QFETCH(QByteArray, block);
    QFETCH(bool, hex);
    QFETCH(QStringList, lines);
    LinkedCore relay(hex);
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> first = relay.connectDevice();
    QVERIFY(first);
    DeviceClient second(relay.devicePort);
    QVERIFY(second.waitConnected());
    second.send("hi");
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(), QByteArray("hi"), kWaitMs);

    relay.server.connection(0)->write(block);
    QTRY_COMPARE_WITH_TIMEOUT(first->received, block, kWaitMs);
    QCOMPARE(LoggedLines(relay.output(), Pane::Cloud).mid(1), lines);
    QTest::qWait(100);
    QVERIFY(second.received.isEmpty());
}

void tst_CloudSide::blockWithoutDevice() {
    LinkedCore relay(true);
    QVERIFY(relay.start());
    relay.server.connection(0)->write("lonely");
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(relay.output(), Pane::Cloud).size(), 6, kWaitMs);
    QCOMPARE(LoggedLines(relay.output(), Pane::Cloud).mid(1),
             QStringList({QStringLiteral("--From Cloud"), QStringLiteral("lonely"),
                          QStringLiteral("  --Hex"), QStringLiteral("  6C6F6E656C79"),
                          QStringLiteral("--没有设备连接！")}));
    // A device that connects later does not get the block.
    DeviceClient late(relay.devicePort);
    QVERIFY(late.waitConnected());
    QTest::qWait(100);
    QVERIFY(late.received.isEmpty());
}

// While the relay is not reading from devices it learns of a device's reset only from the send
// that fails; the block's hex lines are in the cloud pane by then.
void tst_CloudSide::hexLinesComeBeforeFailingSend() {
    LinkedCore relay(true);
    QVERIFY(relay.start());
    RelayCore& core = relay.core();
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    const quint16 devicePort = device->localPort();
    core.pauseDeviceReading(true);
    device->reset();
    QTest::qWait(100);

    QStringList cloudLinesAtDeviceError;
    int errors = 0;
    connect(&core.listener(), &Listener::clientError, this, [&] {
        ++errors;
        cloudLinesAtDeviceError = LoggedLines(relay.output(), Pane::Cloud);
    });
    relay.server.connection(0)->write("late");
    QTRY_COMPARE_WITH_TIMEOUT(errors, 1, kWaitMs);
    QCOMPARE(cloudLinesAtDeviceError.mid(1),
             QStringList({QStringLiteral("--From Cloud"), QStringLiteral("late"),
                          QStringLiteral("  --Hex"), QStringLiteral("  6C617465")}));
    QCOMPARE(LoggedLines(relay.output(), Pane::Device).mid(2),
             QStringList({QStringLiteral("error 127.0.0.1 10054"),
                          QStringLiteral("Disconnect from 127.0.0.1 %1").arg(devicePort)}));
    QCOMPARE(core.listener().connectionCount(), 0);
}

// A device that stops reading slows the server down: the relay's queue for the device stays
// bounded, and once the device reads again it gets every byte in order.
void tst_CloudSide::slowDeviceGetsEveryByteWithBoundedMemory() {
    LinkedCore relay(false);
    QVERIFY(relay.start());
    RelayCore& core = relay.core();
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    device->stopReading();

    const QByteArray payload = RandomBytes(qsizetype{64} * 1024 * 1024);
    QTcpSocket* link = relay.server.connection(0);
    link->write(payload);
    Connection* toDevice = core.listener().connections().constFirst();
    QTRY_VERIFY_WITH_TIMEOUT(toDevice->isBacklogged(), kWaitMs);
    QTest::qWait(500);
    QVERIFY(link->bytesToWrite() > 0);
    QVERIFY(toDevice->queuedBytes() <= Connection::kBacklogHigh + Connection::kMaxBlock);

    device->resumeReading();
    QTRY_COMPARE_WITH_TIMEOUT(device->received.size(), payload.size(), 30000);
    QVERIFY(device->received == payload);
}

void tst_CloudSide::serverCloseKeepsLabel() {
    LinkedCore relay(false);
    QVERIFY(relay.start());
    const QString peer = relay.output().peer(Pane::Cloud);
    relay.server.connection(0)->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(!relay.core().link().isActive(), kWaitMs);
    QCOMPARE(LoggedLines(relay.output(), Pane::Cloud).constLast(),
             QStringLiteral("Disconnect from 127.0.0.1 %1").arg(relay.server.port()));
    QCOMPARE(relay.output().peer(Pane::Cloud), peer);
}

void tst_CloudSide::serverResetThenNextDeviceBlockReopens() {
    LinkedCore relay(false);
    QVERIFY(relay.start());
    RelayCore& core = relay.core();
    DeviceClient device(relay.devicePort);
    QVERIFY(device.waitConnected());

    ResetConnection(*relay.server.connection(0));
    QTRY_VERIFY_WITH_TIMEOUT(!core.link().isActive(), kWaitMs);
    QCOMPARE(
        LoggedLines(relay.output(), Pane::Cloud).mid(1),
        QStringList({QStringLiteral("error 127.0.0.1 10054"),
                     QStringLiteral("Disconnect from 127.0.0.1 %1").arg(relay.server.port())}));

    device.send("again");
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(1), QByteArray("again"), kWaitMs);
    QVERIFY(core.link().isActive());
}

// A start closes the listener while bytes wait for a device that does not read: they go with
// the connection, and the relay carries on. The flood is well above what the system's buffers
// toward the device take (the relay's send buffer alone may grow to about the queue's high
// mark), so that the relay's own queue passes that mark.
void tst_CloudSide::startWhileBlocksQueuedForDevice() {
    LinkedCore relay(false);
    QVERIFY(relay.start());
    RelayCore& core = relay.core();
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    device->stopReading();
    relay.server.connection(0)->write(RandomBytes(qsizetype{16} * 1024 * 1024));
    QTRY_VERIFY_WITH_TIMEOUT(core.listener().connections().constFirst()->isBacklogged(), kWaitMs);

    core.start();
    QCOMPARE(core.listener().connectionCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.connectionCount(), 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(core.link().isActive(), kWaitMs);
    DeviceClient next(relay.fixture.listeningPort());
    QVERIFY(next.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(core.listener().connectionCount(), 1, kWaitMs);
    relay.server.connection(1)->write("fresh");
    QTRY_COMPARE_WITH_TIMEOUT(next.received, QByteArray("fresh"), kWaitMs);
}

QTEST_GUILESS_MAIN(tst_CloudSide)
#include "tst_cloudside.moc"
