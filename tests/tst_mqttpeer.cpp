#include "CoreFixture.h"
#include "EventLog.h"
#include "LoopbackSettings.h"
#include "MosquittoBroker.h"
#include "MosquittoClient.h"

#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/FaultEngine.h"

#include <QRegularExpression>
#include <QTest>

namespace {

constexpr int kWaitMs = 10000;
const QString kPublish = QStringLiteral("mosquitto_pub");
const QString kSubscribe = QStringLiteral("mosquitto_sub");
const QString kTopic = QStringLiteral("relay/test");
const QString kFirstPublisher = QStringLiteral("relay-pub-1");
const QString kSecondPublisher = QStringLiteral("relay-pub-2");
const QString kSubscriber = QStringLiteral("relay-sub");
const QString kCutName = QStringLiteral("cut-publisher");
constexpr qsizetype kCutAfterBytes = 300;

// mosquitto_pub's packets in MQTT 3.1.1, without a will or a user name. A CONNECT: its fixed
// header, the protocol's name, level, flags and keep-alive, and the client id after its length.
qsizetype connectBytes(const QString& clientId) {
    return 2 + 10 + 2 + clientId.toUtf8().size();
}

// A message whose PUBLISH at QoS 1 (a fixed header of 3 bytes for a length up to 16383, the
// topic after its length, a packet id) the cut leaves two bytes short. On a link kept for the
// next device, the next CONNECT's first two bytes then complete it, and the broker takes the rest
// for a packet of its own: type 0 ("\0\x04MQTT"), which it refuses. A longer message would have
// the broker only wait, mute, for bytes that never come.
QString messageCutTwoBytesShort() {
    constexpr qsizetype kMissing = 2;
    const qsizetype publishBytes = kCutAfterBytes - connectBytes(kFirstPublisher) + kMissing;
    const qsizetype payload = publishBytes - 3 - (2 + kTopic.toUtf8().size()) - 2;
    return QString(payload, QLatin1Char('m'));
}

QByteArray settingsFor(const MosquittoBroker& broker, const QByteArray& sections) {
    return LoopbackSettings(0, broker.port(), false) + sections;
}

QString missingPrograms() {
    QStringList missing = MosquittoClient::missingPrograms();
    if (MosquittoBroker::program().isEmpty())
        missing.prepend(QStringLiteral("mosquitto"));
    return missing.join(QStringLiteral(", "));
}

} // namespace

// The [Links] options judged by a real MQTT broker and real clients: the devices are
// mosquitto_pub and mosquitto_sub connected to the relay, the server is mosquitto.
class tst_MqttPeer : public QObject {
    Q_OBJECT

private slots:
    void init();
    void publisherCutMidMessageStartsClean_data();
    void publisherCutMidMessageStartsClean();
    void devicesToldWhenTheBrokerGoes();
};

void tst_MqttPeer::init() {
    const QString missing = missingPrograms();
    if (!missing.isEmpty()) {
        QSKIP(qPrintable(missing + QStringLiteral(" not installed (packages mosquitto and "
                                                  "mosquitto-clients)")));
    }
}

void tst_MqttPeer::publisherCutMidMessageStartsClean_data() {
    QTest::addColumn<bool>("endLinkWithDevice");
    QTest::addColumn<QString>("brokerSays");
    QTest::addColumn<QString>("brokerNeverSays");
    QTest::addColumn<QString>("subscriberGets");

    QTest::newRow("EndLinkWithDevice=1")
        << true << QStringLiteral("New client connected from .* as %1 ").arg(kSecondPublisher)
        << QStringLiteral("Received PUBLISH from ") + kFirstPublisher
        << QStringLiteral("after the cut");
    // The broker takes the second CONNECT's type and length for the first message's last bytes,
    // hands that message on, and acknowledges it to the second publisher before any CONNACK.
    const QChar connectType(0x10);
    const QChar connectLength(static_cast<char16_t>(connectBytes(kSecondPublisher) - 2));
    const QString connectHead = QString(connectType) + connectLength;
    QTest::newRow("option off") << false
                                << QStringLiteral("Client %1 disconnected due to "
                                                  "(protocol error|malformed packet)")
                                       .arg(kFirstPublisher)
                                << QStringLiteral(" as ") + kSecondPublisher
                                << messageCutTwoBytesShort().chopped(2) + connectHead;
}

// A publisher cut in the middle of its PUBLISH by a fault; the next publisher, with the fault
// removed, connects through the relay. The subscriber is the broker's own client: through the
// relay it would be a device sharing the link.
void tst_MqttPeer::publisherCutMidMessageStartsClean() {
    QFETCH(bool, endLinkWithDevice);
    QFETCH(QString, brokerSays);
    QFETCH(QString, brokerNeverSays);
    QFETCH(QString, subscriberGets);
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    MosquittoClient subscriber(
        kSubscribe, broker.port(), kSubscriber,
        {QStringLiteral("-t"), kTopic, QStringLiteral("-C"), QStringLiteral("1")});
    QTRY_VERIFY2_WITH_TIMEOUT(broker.log().contains(QStringLiteral("SUBACK to ") + kSubscriber),
                              qPrintable(broker.log()), kWaitMs);

    CoreFixture relay(settingsFor(
        broker, "[Links]\nEndLinkWithDevice=" + QByteArray::number(endLinkWithDevice ? 1 : 0) +
                    "\n[Faults]\nFault1=cut devices toward-server after-bytes=" +
                    QByteArray::number(kCutAfterBytes) + " name=" + kCutName.toUtf8() + '\n'));
    const quint16 devicePort = relay.startService();
    QTRY_VERIFY_WITH_TIMEOUT(relay.core().link().isActive(), kWaitMs);

    MosquittoClient first(
        kPublish, devicePort, kFirstPublisher,
        {QStringLiteral("-t"), kTopic, QStringLiteral("-m"), messageCutTwoBytesShort()});
    QTRY_VERIFY_WITH_TIMEOUT(!first.running(), kWaitMs);
    QVERIFY2(!first.succeeded(), qPrintable(first.output()));
    QTRY_COMPARE_WITH_TIMEOUT(relay.core().listener().connectionCount(), 0, kWaitMs);
    if (endLinkWithDevice)
        QTRY_VERIFY_WITH_TIMEOUT(!relay.core().link().isActive(), kWaitMs);
    relay.core().faults().remove(kCutName);

    MosquittoClient second(
        kPublish, devicePort, kSecondPublisher,
        {QStringLiteral("-t"), kTopic, QStringLiteral("-m"), QStringLiteral("after the cut")});
    QTRY_VERIFY_WITH_TIMEOUT(!second.running(), kWaitMs);
    QVERIFY2(second.succeeded() == endLinkWithDevice, qPrintable(second.output()));
    QTRY_VERIFY_WITH_TIMEOUT(!subscriber.running(), kWaitMs);
    QVERIFY2(subscriber.output().split(QLatin1Char('\n')).contains(subscriberGets),
             qPrintable(subscriber.output()));
    const QString log = broker.log();
    QVERIFY2(QRegularExpression(brokerSays).match(log).hasMatch(), qPrintable(log));
    QVERIFY2(!log.contains(brokerNeverSays), qPrintable(log));
}

// A subscriber is told that its broker went, as its connection through the relay ends: it then
// connects again. Without the option its connection to the relay would stay, and it would find
// out only when its keep-alive of a minute went unanswered.
void tst_MqttPeer::devicesToldWhenTheBrokerGoes() {
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    CoreFixture relay(settingsFor(broker, "[Links]\nEndDevicesWithLink=1\n"));
    EventLog events(relay.core().events());
    const quint16 devicePort = relay.startService();
    QTRY_VERIFY_WITH_TIMEOUT(relay.core().link().isActive(), kWaitMs);
    MosquittoClient subscriber(kSubscribe, devicePort, kSubscriber, {QStringLiteral("-t"), kTopic});
    QTRY_VERIFY2_WITH_TIMEOUT(broker.log().contains(QStringLiteral("SUBACK to ") + kSubscriber),
                              qPrintable(broker.log()), kWaitMs);

    QVERIFY2(broker.terminate(), qPrintable(broker.log()));
    // mosquitto_sub never ends by itself when its connection ends: it connects again, which the
    // relay sees as a device of its own. Its lines, on a pipe, wait in its buffer until it ends.
    QTRY_COMPARE_WITH_TIMEOUT(events.openedOn(Leg::Device).size(), 2, kWaitMs);
    const QStringList ends = events.lines.filter(QStringLiteral("ended device"));
    QVERIFY2(!ends.isEmpty() && ends.constFirst().contains(QStringLiteral("ended with link")),
             qPrintable(events.lines.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_MqttPeer)
#include "tst_mqttpeer.moc"
