#include "LinkedCore.h"

#include "platform/Connection.h"
#include "platform/Listener.h"

#include <QProcess>
#include <QTest>
#include <memory>

namespace {

// Probes after a second of silence, one a second, and data or probes unanswered for three
// seconds end the connection: a vanished peer is found within seconds instead of minutes.
const QByteArray kQuickDetection("[Connections]\nKeepAliveIdle=1\nKeepAliveInterval=1\n"
                                 "KeepAliveCount=2\nUserTimeout=3\n");

constexpr int kWaitMs = 30000;

// Runs nft with the given words; the error it printed, or an empty text when it succeeded.
QString nft(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("nft"), arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        return QStringLiteral("nft did not finish");
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
}

// Every packet to or from the port vanishes, as if its host had lost power.
QString dropEverythingOf(quint16 port) {
    const QString table = QStringLiteral("relaytest");
    for (const QStringList& command :
         {QStringList{QStringLiteral("add"), QStringLiteral("table"), QStringLiteral("inet"),
                      table},
          QStringList{QStringLiteral("add"), QStringLiteral("chain"), QStringLiteral("inet"), table,
                      QStringLiteral("out"),
                      QStringLiteral("{ type filter hook output priority 0 ; }")},
          QStringList{QStringLiteral("add"), QStringLiteral("rule"), QStringLiteral("inet"), table,
                      QStringLiteral("out"), QStringLiteral("tcp"), QStringLiteral("sport"),
                      QString::number(port), QStringLiteral("drop")},
          QStringList{QStringLiteral("add"), QStringLiteral("rule"), QStringLiteral("inet"), table,
                      QStringLiteral("out"), QStringLiteral("tcp"), QStringLiteral("dport"),
                      QString::number(port), QStringLiteral("drop")}}) {
        if (QString error = nft(command); !error.isEmpty())
            return error;
    }
    return {};
}

} // namespace

// A peer that vanishes without a reset, in a private network namespace where its packets
// are dropped: keepalive finds it, and it ends like any connection with an error.
class tst_DeadPeer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void vanishedDeviceEndsAndRepliesGoToTheLiveOne();
};

// nft changes the rules of the namespace it runs in: never those of the machine's own network.
void tst_DeadPeer::initTestCase() {
    if (qEnvironmentVariableIsSet("RELAY_NO_PRIVATE_NETWORK"))
        QSKIP(qPrintable(qEnvironmentVariable("RELAY_NO_PRIVATE_NETWORK")));
    if (!qEnvironmentVariableIsSet("RELAY_PRIVATE_NETWORK"))
        QSKIP("not started in a private network namespace (run through in-private-network.sh)");
}

void tst_DeadPeer::vanishedDeviceEndsAndRepliesGoToTheLiveOne() {
    LinkedCore relay(false, kQuickDetection);
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> vanishing = relay.connectDevice();
    QVERIFY(vanishing);
    const std::unique_ptr<DeviceClient> live = relay.connectDevice();
    QVERIFY(live);
    const quint16 vanishingPort = vanishing->localPort();

    const QString error = dropEverythingOf(vanishingPort);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString disconnect = QStringLiteral("Disconnect from 127.0.0.1 %1").arg(vanishingPort);
    QTRY_VERIFY_WITH_TIMEOUT(LoggedLines(relay.output(), Pane::Device).contains(disconnect),
                             kWaitMs);
    const QStringList lines = LoggedLines(relay.output(), Pane::Device);
    QCOMPARE(lines.at(lines.indexOf(disconnect) - 1), QStringLiteral("error 127.0.0.1 10060"));
    const Listener& listener = relay.core().listener();
    QCOMPARE(listener.connectionCount(), 1);
    QCOMPARE(listener.connections().constFirst()->remotePort(), live->localPort());

    relay.server.connection(0)->write("to the live one");
    QTRY_COMPARE_WITH_TIMEOUT(live->received, QByteArray("to the live one"), kWaitMs);
}

QTEST_GUILESS_MAIN(tst_DeadPeer)
#include "tst_deadpeer.moc"
