#include "EventLog.h"
#include "LinkedCore.h"

#include "platform/Listener.h"
#include "platform/UpstreamLink.h"

#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;

QByteArray linksSection(bool endDevicesWithLink, bool endLinkWithDevice) {
    return "[Links]\nEndDevicesWithLink=" + QByteArray::number(endDevicesWithLink ? 1 : 0) +
           "\nEndLinkWithDevice=" + QByteArray::number(endLinkWithDevice ? 1 : 0) + '\n';
}

bool anyLineStartsWith(const QStringList& lines, const QString& start) {
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&](const QString& line) { return line.startsWith(start); });
}

} // namespace

// The [Links] options of the shared link: devices that end with the link, and a link that ends
// with the device that gets the replies, each in order or by a reset as the end it follows.
class tst_LinkOptions : public QObject {
    Q_OBJECT

private slots:
    void devicesEndWithTheLink_data();
    void devicesEndWithTheLink();
    void linkEndsWithItsDevice_data();
    void linkEndsWithItsDevice();
    void nextDeviceStartsOnALinkOfItsOwn();
};

void tst_LinkOptions::devicesEndWithTheLink_data() {
    QTest::addColumn<bool>("option");
    QTest::addColumn<bool>("serverResets");
    QTest::addColumn<QString>("deviceEnd");

    QTest::newRow("off: devices stay") << false << false << QString();
    QTest::newRow("server closes in order") << true << false << QStringLiteral("ended with link");
    QTest::newRow("server resets") << true << true << QStringLiteral("reset with link");
}

// What the server sent before its end still reaches the devices when they end in order.
void tst_LinkOptions::devicesEndWithTheLink() {
    QFETCH(bool, option);
    QFETCH(bool, serverResets);
    QFETCH(QString, deviceEnd);
    LinkedCore relay(false, linksSection(option, false));
    EventLog events(relay.core().events());
    QVERIFY(relay.start());
    std::vector<std::unique_ptr<PlainDevice>> devices;
    for (int index = 0; index < 2; ++index) {
        devices.push_back(std::make_unique<PlainDevice>());
        QVERIFY(devices.back()->connectTo(relay.devicePort));
    }
    QTRY_COMPARE_WITH_TIMEOUT(relay.core().listener().connectionCount(), 2, kWaitMs);

    QTcpSocket* link = relay.server.connection(0);
    if (serverResets) {
        ResetConnection(*link);
    } else {
        link->write("bye");
        link->disconnectFromHost();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!relay.core().link().isActive(), kWaitMs);
    if (deviceEnd.isEmpty()) {
        // The devices would have been ended while the link's end was handled.
        QCOMPARE(relay.core().listener().connectionCount(), 2);
        QVERIFY(!anyLineStartsWith(events.lines, QStringLiteral("ended device")));
        return;
    }
    for (const auto& device : devices) {
        QTRY_VERIFY_WITH_TIMEOUT(serverResets ? device->wasReset() : device->wasEndedInOrder(),
                                 kWaitMs);
    }
    QCOMPARE(events.lines.filter(QStringLiteral("ended device")).size(), 2);
    for (const QString& line : events.lines.filter(QStringLiteral("ended device")))
        QVERIFY2(line.contains(deviceEnd), qPrintable(line));
}

void tst_LinkOptions::linkEndsWithItsDevice_data() {
    QTest::addColumn<bool>("option");
    QTest::addColumn<bool>("deviceResets");
    QTest::addColumn<QString>("linkEnd");

    QTest::newRow("off: link stays") << false << false << QString();
    QTest::newRow("device closes in order") << true << false << QStringLiteral("ended with device");
    QTest::newRow("device resets") << true << true << QStringLiteral("reset with device");
}

// The device's last bytes reach the server before the link ends in order.
void tst_LinkOptions::linkEndsWithItsDevice() {
    QFETCH(bool, option);
    QFETCH(bool, deviceResets);
    QFETCH(QString, linkEnd);
    LinkedCore relay(false, linksSection(false, option));
    EventLog events(relay.core().events());
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    device->send("last words");
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(), QByteArray("last words"), kWaitMs);
    if (deviceResets)
        device->reset();
    else
        device->socket().disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(relay.core().listener().connectionCount(), 0, kWaitMs);
    QTcpSocket* link = relay.server.connection(0);
    if (linkEnd.isEmpty()) {
        QVERIFY(relay.core().link().isActive());
        QCOMPARE(link->state(), QAbstractSocket::ConnectedState);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(link->state() != QAbstractSocket::ConnectedState, kWaitMs);
    const QStringList ends = events.lines.filter(QStringLiteral("ended server"));
    QCOMPARE(ends.size(), 1);
    QVERIFY2(ends.constFirst().contains(linkEnd), qPrintable(ends.constFirst()));
}

// With the link ending with its device, the next device's first bytes open a new link and are
// the first the server reads on it: a login never lands after a former client's half message.
void tst_LinkOptions::nextDeviceStartsOnALinkOfItsOwn() {
    LinkedCore relay(false, linksSection(false, true));
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> first = relay.connectDevice();
    QVERIFY(first);
    first->send("HALF-A-MESS");
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(0), QByteArray("HALF-A-MESS"), kWaitMs);
    first->socket().disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(relay.core().listener().connectionCount(), 0, kWaitMs);

    const std::unique_ptr<DeviceClient> second = relay.connectDevice();
    QVERIFY(second);
    second->send("CONNECT");
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.connectionCount(), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(1), QByteArray("CONNECT"), kWaitMs);
    relay.server.connection(1)->write("CONNACK");
    QTRY_COMPARE_WITH_TIMEOUT(second->received, QByteArray("CONNACK"), kWaitMs);
}

QTEST_GUILESS_MAIN(tst_LinkOptions)
#include "tst_linkoptions.moc"
