#include "EventLog.h"
#include "LinkedCore.h"

#include "platform/Connection.h"
#include "platform/DrainBudget.h"
#include "platform/Listener.h"
#include "platform/SendQueue.h"
#include "platform/UpstreamLink.h"

#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

constexpr int kWaitMs = 20000;
// More than the system's buffers on both ends take, so that the relay's own queue fills.
constexpr qsizetype kFlood = qsizetype{12} * 1024 * 1024;

int descriptorOf(QTcpSocket& socket) {
    return static_cast<int>(socket.socketDescriptor());
}

// The peer ends its sending and goes on reading.
void endSending(QTcpSocket& socket) {
    ::shutdown(descriptorOf(socket), SHUT_WR);
}

bool wasReset(QTcpSocket& socket) {
    return WasReset(descriptorOf(socket));
}

bool contains(const QStringList& lines, const QString& line) {
    return lines.contains(line);
}

// A device that reads nothing, with a small receive buffer so that what is sent to it waits in
// the relay rather than in the system.
std::unique_ptr<PlainDevice> nonReadingDevice(quint16 port) {
    auto device = std::make_unique<PlainDevice>();
    device->setOption(SOL_SOCKET, SO_RCVBUF, 4096);
    return device->connectTo(port) ? std::move(device) : nullptr;
}

} // namespace

// How connections end: a peer that ends its sending still gets what waits for it, a peer that
// takes nothing more is reset after a bound, and many devices arriving at once are all taken.
class tst_ConnectionEnds : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void serverEndingItsSendingStillGetsWhatWaits();
    void deviceEndingItsSendingStillGetsWhatWaits();
    void peerTakingNothingMoreIsReset_data();
    void peerTakingNothingMoreIsReset();
    void tinyBlocksWaitJoined_data();
    void tinyBlocksWaitJoined();
    void tinyBlocksToStalledServerArriveWhole();
    void thousandDevicesAtOnce();
    void endedPeersShareOneBound();
};

void tst_ConnectionEnds::initTestCase() {
    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    limit.rlim_cur = limit.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    if (limit.rlim_cur < 2100)
        qWarning("only %llu descriptors: the thousand devices will be skipped",
                 static_cast<unsigned long long>(limit.rlim_cur));
}

// What was queued for the server when it ended its sending reaches it on the old connection;
// the device's later bytes re-open the link and follow on the new one, in order.
void tst_ConnectionEnds::serverEndingItsSendingStillGetsWhatWaits() {
    LinkedCore relay(false);
    EventLog events(relay.core().events());
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    relay.server.setReading(false);
    const QByteArray flood = RandomBytes(kFlood);
    device->send(flood);
    Connection* link = relay.core().link().connection();
    QTRY_VERIFY_WITH_TIMEOUT(link->isBacklogged(), kWaitMs);

    endSending(*relay.server.connection(0));
    // The device's next block re-opens the link at once.
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.connectionCount(), 2, kWaitMs);
    const QString linkPeer = QStringLiteral("127.0.0.1 %1").arg(relay.server.port());
    QVERIFY(contains(LoggedLines(relay.output(), Pane::Cloud),
                     QStringLiteral("Disconnect from ") + linkPeer));
    relay.server.setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(0).size() + relay.server.received(1).size(),
                              flood.size(), kWaitMs);
    QVERIFY(!relay.server.received(0).isEmpty());
    QVERIFY(!relay.server.received(1).isEmpty());
    QVERIFY(relay.server.received(0) + relay.server.received(1) == flood);
}

// The device leaves the list at its end; what was queued for it still reaches it, and the
// server's later blocks find no device.
void tst_ConnectionEnds::deviceEndingItsSendingStillGetsWhatWaits() {
    LinkedCore relay(false);
    EventLog events(relay.core().events());
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    device->stopReading();
    const QByteArray flood = RandomBytes(kFlood);
    relay.server.connection(0)->write(flood);
    const Listener& listener = relay.core().listener();
    QTRY_VERIFY_WITH_TIMEOUT(listener.connections().constFirst()->isBacklogged(), kWaitMs);
    const quint64 deviceId = events.openedOn(Leg::Device).constFirst().id;

    endSending(device->socket());
    QTRY_COMPARE_WITH_TIMEOUT(listener.connectionCount(), 0, kWaitMs);
    const QString devicePeer = QStringLiteral("127.0.0.1 %1").arg(device->localPort());
    QVERIFY(contains(LoggedLines(relay.output(), Pane::Device),
                     QStringLiteral("Disconnect from ") + devicePeer));
    device->resumeReading();
    const QByteArray queuedForDevice = events.toPeer.value(deviceId);
    QVERIFY(!queuedForDevice.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(device->received.size(), queuedForDevice.size(), kWaitMs);
    QVERIFY(device->received == queuedForDevice);
    QVERIFY(flood.startsWith(queuedForDevice));
}

void tst_ConnectionEnds::peerTakingNothingMoreIsReset_data() {
    QTest::addColumn<bool>("deviceEnds");
    QTest::newRow("device") << true;
    QTest::newRow("server") << false;
}

// The bound is shortened here; a peer that has ended its sending and reads nothing more is
// reset once it has taken nothing for that long.
void tst_ConnectionEnds::peerTakingNothingMoreIsReset() {
    QFETCH(bool, deviceEnds);
    LinkedCore relay(false);
    ConnectionOptions options;
    options.drainTimeoutMs = 300;
    relay.core().setConnectionOptions(options);
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    const QByteArray flood = RandomBytes(kFlood);
    QTcpSocket* stalled = nullptr;
    if (deviceEnds) {
        device->stopReading();
        relay.server.connection(0)->write(flood);
        QTRY_VERIFY_WITH_TIMEOUT(relay.core().listener().connections().constFirst()->isBacklogged(),
                                 kWaitMs);
        stalled = &device->socket();
    } else {
        relay.server.setReading(false);
        device->send(flood);
        QTRY_VERIFY_WITH_TIMEOUT(relay.core().link().connection()->isBacklogged(), kWaitMs);
        stalled = relay.server.connection(0);
    }
    endSending(*stalled);
    QTRY_VERIFY_WITH_TIMEOUT(wasReset(*stalled), kWaitMs);
}

void tst_ConnectionEnds::tinyBlocksWaitJoined_data() {
    QTest::addColumn<QList<qsizetype>>("sizes");
    QTest::newRow("16-byte blocks") << QList<qsizetype>(100000, 16);
    QTest::newRow("1-byte blocks") << QList<qsizetype>(100000, 1);
    QList<qsizetype> mixed;
    for (int index = 0; index < 2000; ++index)
        mixed << 3 << 5000 << 1 << 4096 << 9000;
    QTest::newRow("tiny between large") << mixed;
}

// However small the blocks, the queue holds about one block per 4 KiB of bytes (or the large
// blocks themselves), and hands on every byte in order.
void tst_ConnectionEnds::tinyBlocksWaitJoined() {
    QFETCH(QList<qsizetype>, sizes);
    SendQueue queue;
    QByteArray expected;
    qsizetype largeBlocks = 0;
    for (qsizetype index = 0; index < sizes.size(); ++index) {
        const QByteArray block(sizes[index], static_cast<char>('a' + index % 26));
        queue.append(block);
        expected += block;
        largeBlocks += block.size() >= SendQueue::kJoinBelow ? 1 : 0;
    }
    QCOMPARE(queue.bytes(), expected.size());
    const auto blocks = static_cast<qsizetype>(queue.blocks().size());
    QVERIFY2(blocks <= largeBlocks + expected.size() / SendQueue::kJoinBelow + 1,
             qPrintable(QStringLiteral("%1 blocks").arg(blocks)));
    QByteArray joined;
    for (const QByteArray& block : queue.blocks())
        joined += block;
    QVERIFY(joined == expected);
}

// Thousands of tiny device writes toward a server that does not read wait as a few joined
// blocks, and every byte arrives once the server reads again.
void tst_ConnectionEnds::tinyBlocksToStalledServerArriveWhole() {
    LinkedCore relay(false);
    EventLog events(relay.core().events());
    QVERIFY(relay.start());
    relay.server.setReading(false);
    // Many tiny writes that each leave at once.
    PlainDevice device;
    device.setOption(IPPROTO_TCP, TCP_NODELAY, 1);
    QVERIFY(device.connectTo(relay.devicePort));
    QByteArray sent;
    for (int index = 0; index < 20000; ++index) {
        const QByteArray message = QByteArray::number(index).rightJustified(16, '.');
        QVERIFY(device.send(message));
        sent += message;
        if (index % 64 == 0)
            QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(events.bytesFromPeers(Leg::Device), sent.size(), kWaitMs);
    const Connection& link = *relay.core().link().connection();
    QVERIFY(static_cast<qint64>(link.queuedBlocks().size()) <=
            link.queuedBytes() / SendQueue::kJoinBelow + 2);
    relay.server.setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received().size(), sent.size(), kWaitMs);
    QVERIFY(relay.server.received() == sent);
}

// After a start every device reconnects at once: each is taken, and each one's first block
// reaches the server.
void tst_ConnectionEnds::thousandDevicesAtOnce() {
    constexpr int kDevices = 1000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2 * kDevices + 100)
        QSKIP("the system allows too few open descriptors for a thousand devices");
    LinkedCore relay(false);
    QVERIFY(relay.start());
    std::vector<std::unique_ptr<DeviceClient>> devices;
    devices.reserve(kDevices);
    for (int index = 0; index < kDevices; ++index)
        devices.push_back(std::make_unique<DeviceClient>(relay.devicePort));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(devices.begin(), devices.end(), [](const auto& device) {
                return device->socket().state() == QAbstractSocket::ConnectedState;
            });
        },
        kWaitMs));
    QList<QByteArray> blocks;
    for (int index = 0; index < kDevices; ++index) {
        blocks.append(QByteArray::number(index).rightJustified(64, '#'));
        devices[static_cast<std::size_t>(index)]->send(blocks.constLast());
    }
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received().size(), qsizetype{64} * kDevices, 60000);
    QList<QByteArray> arrived;
    for (qsizetype at = 0; at < relay.server.received().size(); at += 64)
        arrived.append(relay.server.received().mid(at, 64));
    std::sort(arrived.begin(), arrived.end());
    std::sort(blocks.begin(), blocks.end());
    QCOMPARE(arrived, blocks);
    QCOMPARE(relay.core().listener().connectionCount(), kDevices);

    devices.clear();
    QTRY_COMPARE_WITH_TIMEOUT(relay.core().listener().connectionCount(), 0, kWaitMs);
    QVERIFY(relay.core().listener().isActive());
}

// Devices that end their sending and read nothing more each leave a full backlog behind; what
// waits for all of them stays within one bound, the oldest being reset with an error line.
void tst_ConnectionEnds::endedPeersShareOneBound() {
    constexpr int kDevices = 24;
    LinkedCore relay(false);
    QVERIFY(relay.start());
    // More than a connection's backlog and the system's buffers on the way take together.
    const QByteArray flood = RandomBytes(qsizetype{8} * 1024 * 1024);
    std::vector<std::unique_ptr<PlainDevice>> devices;
    quint64 previous = 0;
    const Listener& listener = relay.core().listener();
    for (int index = 0; index < kDevices; ++index) {
        devices.push_back(nonReadingDevice(relay.devicePort));
        QVERIFY(devices.back());
        if (index > 0)
            devices[static_cast<std::size_t>(index) - 1]->endSending();
        // The device before has ended and this one receives the server's blocks.
        QTRY_VERIFY_WITH_TIMEOUT(listener.connectionCount() == 1 &&
                                     listener.connections().constFirst()->connectionId() !=
                                         previous,
                                 kWaitMs);
        Connection* first = listener.connections().constFirst();
        previous = first->connectionId();
        relay.server.connection(0)->write(flood);
        QTRY_VERIFY_WITH_TIMEOUT(first->isBacklogged(), kWaitMs);
        QVERIFY(relay.core().drainBudget().bytes() <= DrainBudget::kBoundBytes);
    }
    devices.back()->endSending();
    QTRY_COMPARE_WITH_TIMEOUT(relay.core().listener().connectionCount(), 0, kWaitMs);
    QVERIFY(relay.core().drainBudget().bytes() <= DrainBudget::kBoundBytes);
    // Each drain holds a backlog of at least kBacklogHigh: the bound leaves room for so many.
    const qsizetype kept = DrainBudget::kBoundBytes / Connection::kBacklogHigh;
    QVERIFY2(relay.core().drainBudget().bytes() > DrainBudget::kBoundBytes / 2,
             "the drains were emptied by something else than the bound");

    QStringList resets;
    for (const QString& line : WithoutTime(relay.output().lines(Pane::Device)))
        if (line.startsWith(QStringLiteral("error 127.0.0.1 10055")))
            resets.append(line);
    QVERIFY2(resets.size() >= kDevices - kept, qPrintable(resets.join(QLatin1Char('\n'))));
    QTRY_VERIFY_WITH_TIMEOUT(devices.front()->wasReset(), kWaitMs);
    QVERIFY(!devices.back()->wasReset());
}

QTEST_GUILESS_MAIN(tst_ConnectionEnds)
#include "tst_connectionends.moc"
