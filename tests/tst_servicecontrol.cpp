#include "LoopbackPeers.h"
#include "WindowFixture.h"

#include "platform/TClientSocket.h"
#include "platform/TServerSocket.h"
#include "relay/TTimer.h"
#include "settings/IniFile.h"

#include <QApplication>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

constexpr int kWaitMs = 10000;
// Long enough for a box that was reported to open: it opens on the next turn of the loop.
constexpr int kNoDialogMs = 200;
// A tick fast enough for a suite, wherever the three seconds are not what a test is about.
constexpr int kFastTickMs = 50;

// What the forwarding server does with the link in a row of linkOutcome.
enum class Target { Listening, Refusing, ClosedByServer };

const QString kCaption = QStringLiteral("TCP设备测试连接器");

QString titleFor(const QString& localPortText) {
    return kCaption + QLatin1Char(' ') + localPortText;
}

QString notInteger(const QString& text) {
    return QLatin1Char('\'') + text + QStringLiteral("' is not a valid integer value.");
}

// The text stored for a key, as it stands in the file.
QString savedValue(const WindowFixture& fixture, const QString& key) {
    return TIniFile(fixture.settingsPath())
        .ReadString(QStringLiteral("RemoteSocket"), key, QString());
}

QString upstreamLine(const QString& event, quint16 port) {
    return event + QStringLiteral("127.0.0.1 ") + QString::number(port);
}

// The text with %1, %2, ... replaced by the values in their order; a text may use any of them.
QString filledIn(QString text, const QStringList& values) {
    for (qsizetype index = 0; index < values.size(); ++index)
        text.replace(QLatin1Char('%') + QString::number(index + 1), values.at(index));
    return text;
}

// A host name that fails before any query leaves the machine: its first label is too long.
QString unresolvableHostName() {
    return QString(64, QLatin1Char('a')) + QStringLiteral(".invalid");
}

} // namespace

// Service control: the supervision timer, the start and stop buttons, the title and the
// upstream link's target.
class tst_ServiceControl : public QObject {
    Q_OBJECT

private slots:
    void firstTickStartsWithLoadedSettings();
    void isNumericAddress_data();
    void isNumericAddress();
    void acceptedLocalPort_data();
    void acceptedLocalPort();
    void rejectedPortText_data();
    void rejectedPortText();
    void restartDropsDevicesSilently();
    void stopLeavesListenerToNextTick();
    void busyLocalPortRetriedEachTick();
    void failingTimerStartShowsOneDialogAtATime();
    void linkOutcome_data();
    void linkOutcome();
    void reAimFromHostNameToNumericAddress();
    void reAimDropsPendingLookup();
};

void tst_ServiceControl::firstTickStartsWithLoadedSettings() {
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    const QString decimal = QString::number(localPort);
    // A hexadecimal port in the file shows that the start saved what it converted.
    QByteArray settings = LoopbackSettings(localPort, server.port(), false);
    settings.replace("LocalPort=" + decimal.toLatin1(),
                     "LocalPort=$" + QByteArray::number(localPort, 16));
    WindowFixture fixture(settings);
    TForm1& form = fixture.form();

    QVERIFY(form.Core().tmr1->isActive());
    QCOMPARE(form.Core().tmr1->interval(), 3000);
    QCOMPARE(form.Core().tmr1->Tag(), 0);
    QVERIFY(!form.Core().ServerSocket1->Active());
    QCOMPARE(form.windowTitle(), kCaption);
    // Named after the executable, tst_servicecontrol, until the first start.
    QCOMPARE(form.ApplicationTitle(), QStringLiteral("Tst_servicecontrol"));
    QCOMPARE(form.edtLocalPort->text(), decimal);

    QTRY_COMPARE_WITH_TIMEOUT(form.Core().tmr1->Tag(), 1, kWaitMs);
    QCOMPARE(fixture.listeningPort(), localPort);
    QCOMPARE(form.windowTitle(), titleFor(decimal));
    QCOMPARE(form.ApplicationTitle(), form.windowTitle());
    QCOMPARE(savedValue(fixture, QStringLiteral("LocalPort")), decimal);
    QCOMPARE(savedValue(fixture, QStringLiteral("ShowHex")), QStringLiteral("0"));
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, kWaitMs);
    QVERIFY(form.Core().tmr1->isActive());
}

void tst_ServiceControl::isNumericAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("numeric");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("dotted quad") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("double dot") << QStringLiteral("1..2") << true;
    QTest::newRow("out of range") << QStringLiteral("999.1.1.1") << true;
    QTest::newRow("digits only") << QStringLiteral("123") << true;
    QTest::newRow("host name") << QStringLiteral("localhost") << false;
    QTest::newRow("trailing blank") << QStringLiteral("127.0.0.1 ") << false;
    QTest::newRow("leading blank") << QStringLiteral(" 127.0.0.1") << false;
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("١٢٣") << false;
    QTest::newRow("full-width digits") << QStringLiteral("１２３") << false;
    QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << false;
}

void tst_ServiceControl::isNumericAddress() {
    QFETCH(QString, text);
    QFETCH(bool, numeric);
    QCOMPARE(RelayCore::IsNumericAddress(text), numeric);
}

// %1 stands for a free port in decimal, %2 for it in hexadecimal, %3 for it plus 65536.
void tst_ServiceControl::acceptedLocalPort_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("saved");
    QTest::newRow("decimal") << QStringLiteral("%1") << QStringLiteral("%1");
    QTest::newRow("leading blanks") << QStringLiteral("  %1") << QStringLiteral("%1");
    QTest::newRow("dollar hexadecimal") << QStringLiteral("$%2") << QStringLiteral("%1");
    QTest::newRow("0x hexadecimal") << QStringLiteral("0x%2") << QStringLiteral("%1");
    QTest::newRow("above 16 bits") << QStringLiteral("%3") << QStringLiteral("%3");
}

void tst_ServiceControl::acceptedLocalPort() {
    QFETCH(QString, text);
    QFETCH(QString, saved);
    const quint16 port = FreeLoopbackPort();
    const QString decimal = QString::number(port);
    const QString hex = QString::number(port, 16).toUpper();
    const QString above = QString::number(port + 65536);
    text = filledIn(text, {decimal, hex, above});
    saved = filledIn(saved, {decimal, hex, above});

    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), FreeLoopbackPort()));
    TForm1& form = fixture.form();
    form.edtLocalPort->setText(text);
    QCOMPARE(fixture.startService(), port);
    QCOMPARE(fixture.takeErrorDialog(kNoDialogMs), QString());
    QCOMPARE(form.edtLocalPort->text(), text);
    QCOMPARE(form.windowTitle(), titleFor(text));
    QCOMPARE(form.ApplicationTitle(), form.windowTitle());
    QCOMPARE(savedValue(fixture, QStringLiteral("LocalPort")), saved);
}

// %1 stands for the listener's port, %2 for the forwarding server's.
void tst_ServiceControl::rejectedPortText_data() {
    QTest::addColumn<QString>("localText");
    QTest::addColumn<QString>("remoteText");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("linked");
    QTest::newRow("local trailing blank")
        << QStringLiteral("%1 ") << QStringLiteral("%2") << QStringLiteral("%1 ") << false << true;
    QTest::newRow("local letters")
        << QStringLiteral("%1L") << QStringLiteral("%2") << QStringLiteral("%1L") << false << true;
    QTest::newRow("local empty") << QString() << QStringLiteral("%2") << QString() << false << true;
    QTest::newRow("remote letters")
        << QStringLiteral("%1") << QStringLiteral("%2R") << QStringLiteral("%2R") << true << false;
    QTest::newRow("remote trailing blank")
        << QStringLiteral("%1") << QStringLiteral("%2 ") << QStringLiteral("%2 ") << true << false;
    QTest::newRow("both, local reported") << QStringLiteral("%1L") << QStringLiteral("%2R")
                                          << QStringLiteral("%1L") << false << false;
}

void tst_ServiceControl::rejectedPortText() {
    QFETCH(QString, localText);
    QFETCH(QString, remoteText);
    QFETCH(QString, reported);
    QFETCH(bool, listening);
    QFETCH(bool, linked);
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    const QStringList ports{QString::number(localPort), QString::number(server.port())};
    localText = filledIn(localText, ports);
    remoteText = filledIn(remoteText, ports);
    reported = filledIn(reported, ports);

    WindowFixture fixture(LoopbackSettings(localPort, server.port()));
    TForm1& form = fixture.form();
    QCOMPARE(fixture.startService(), localPort);
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(*form.mmDebugTo).size(), 1, kWaitMs);
    const QByteArray settings = fixture.settingsBytes();

    form.edtLocalPort->setText(localText);
    form.edtRemotePort->setText(remoteText);
    form.btnConnect->click();
    QCOMPARE(fixture.takeErrorDialog(),
             titleFor(localText) + QLatin1Char('|') + notInteger(reported));
    QCOMPARE(form.windowTitle(), titleFor(localText));
    QCOMPARE(form.ApplicationTitle(), form.windowTitle());
    QCOMPARE(fixture.settingsBytes(), settings);
    QCOMPARE(form.Core().ServerSocket1->Active(), listening);

    QStringList upstream{upstreamLine(QStringLiteral("Connect to "), server.port()),
                         upstreamLine(QStringLiteral("Disconnect from "), server.port())};
    if (linked)
        upstream.append(upstream.constFirst());
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(*form.mmDebugTo), upstream, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), linked ? 2 : 1, kWaitMs);

    // The timer re-opens the listener on the last port a start converted.
    form.Core().tmr1->setTag(1);
    form.Core().tmr1Timer();
    QCOMPARE(fixture.listeningPort(), localPort);
}

void tst_ServiceControl::restartDropsDevicesSilently() {
    ServerStandIn server;
    QVERIFY(server.listen());
    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), server.port()));
    TForm1& form = fixture.form();
    const quint16 port = fixture.startService();
    QVERIFY(port != 0);
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(*form.mmDebugTo).size(), 1, kWaitMs);
    DeviceClient first(port);
    DeviceClient second(port);
    QVERIFY(first.waitConnected());
    QVERIFY(second.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(form.Core().ServerSocket1->ActiveConnections(), 2, kWaitMs);
    const QStringList deviceLines = LoggedLines(*form.mmDebugFrom);

    form.btnConnect->click();
    QTRY_COMPARE_WITH_TIMEOUT(first.socket().state(), QAbstractSocket::UnconnectedState, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(second.socket().state(), QAbstractSocket::UnconnectedState, kWaitMs);
    const QString connected = upstreamLine(QStringLiteral("Connect to "), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(
        LoggedLines(*form.mmDebugTo),
        QStringList({connected, upstreamLine(QStringLiteral("Disconnect from "), server.port()),
                     connected}),
        kWaitMs);
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(LoggedLines(*form.mmDebugFrom), deviceLines);
    QCOMPARE(fixture.listeningPort(), port);
    QCOMPARE(form.Core().ServerSocket1->ActiveConnections(), 0);
}

void tst_ServiceControl::stopLeavesListenerToNextTick() {
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    WindowFixture fixture(LoopbackSettings(localPort, server.port()));
    TForm1& form = fixture.form();
    form.Core().tmr1->setInterval(kFastTickMs);
    QTRY_COMPARE_WITH_TIMEOUT(form.Core().tmr1->Tag(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, kWaitMs);
    const QString connected = upstreamLine(QStringLiteral("Connect to "), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(*form.mmDebugTo), QStringList{connected}, kWaitMs);

    form.Button1->click();
    QVERIFY(!form.Core().ServerSocket1->Active());
    const QStringList stopped{connected,
                              upstreamLine(QStringLiteral("Disconnect from "), server.port())};
    QCOMPARE(LoggedLines(*form.mmDebugTo), stopped);
    QTRY_COMPARE_WITH_TIMEOUT(server.connection(0)->state(), QAbstractSocket::UnconnectedState,
                              kWaitMs);

    QTRY_COMPARE_WITH_TIMEOUT(fixture.listeningPort(), localPort, kWaitMs);
    // Later ticks leave the link closed.
    QSignalSpy ticks(form.Core().tmr1, &QTimer::timeout);
    QVERIFY(ticks.wait(kWaitMs));
    QVERIFY(ticks.wait(kWaitMs));
    QCOMPARE(form.Core().tmr1->Tag(), 1);
    QVERIFY(!form.Core().ClientSocket1->Active());
    QVERIFY(!form.Core().ClientSocket1->Connecting());
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(LoggedLines(*form.mmDebugTo), stopped);
}

void tst_ServiceControl::busyLocalPortRetriedEachTick() {
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, localPort));
    WindowFixture fixture(LoopbackSettings(localPort, server.port()));
    TForm1& form = fixture.form();
    form.Core().tmr1->setInterval(kFastTickMs);

    // The start goes on past the listener, to the link and the save.
    QTRY_COMPARE_WITH_TIMEOUT(form.Core().tmr1->Tag(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, kWaitMs);
    QSignalSpy ticks(form.Core().tmr1, &QTimer::timeout);
    QVERIFY(ticks.wait(kWaitMs));
    QVERIFY(ticks.wait(kWaitMs));
    QVERIFY(!form.Core().ServerSocket1->Active());
    QCOMPARE(fixture.takeErrorDialog(kNoDialogMs), QString());
    QCOMPARE(LoggedLines(*form.mmDebugFrom), QStringList());

    holder.close();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listeningPort(), localPort, kWaitMs);
}

void tst_ServiceControl::failingTimerStartShowsOneDialogAtATime() {
    ServerStandIn server;
    QVERIFY(server.listen());
    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), server.port()));
    TForm1& form = fixture.form();
    const QByteArray settings = fixture.settingsBytes();
    form.edtLocalPort->setText(QStringLiteral("busy"));

    // Every start reaches the link before it fails, so the server counts the starts. Each box
    // is held open for three ticks, and closed once its own start has reached the server.
    QSignalSpy ticks(form.Core().tmr1, &QTimer::timeout);
    QStringList shown;
    QList<int> startsWhenClosed;
    QPointer<QMessageBox> open;
    qsizetype openedAtTick = 0;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, &watcher, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (box != open) {
            open = box;
            openedAtTick = ticks.size();
            shown.append(box->windowTitle() + QLatin1Char('|') + box->text());
        } else if (ticks.size() - openedAtTick >= 3 &&
                   server.connectionCount() >= startsWhenClosed.size() + 1) {
            startsWhenClosed.append(server.connectionCount());
            box->accept();
        }
    });
    watcher.start(5);
    form.Core().tmr1->setInterval(kFastTickMs);
    QTRY_VERIFY_WITH_TIMEOUT(startsWhenClosed.size() >= 2, kWaitMs);
    watcher.stop();
    form.Core().tmr1->stop();

    const QString expected =
        titleFor(QStringLiteral("busy")) + QLatin1Char('|') + notInteger(QStringLiteral("busy"));
    QCOMPARE(shown.mid(0, 2), QStringList({expected, expected}));
    QCOMPARE(startsWhenClosed.mid(0, 2), QList<int>({1, 2}));
    QCOMPARE(form.Core().tmr1->Tag(), 0);
    QCOMPARE(fixture.settingsBytes(), settings);
}

// %1 stands for the forwarding server's port.
void tst_ServiceControl::linkOutcome_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("target");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << static_cast<int>(Target::Refusing)
                             << QStringList{QStringLiteral("error  10061")};
    QTest::newRow("closed by the server")
        << QStringLiteral("127.0.0.1") << static_cast<int>(Target::ClosedByServer)
        << QStringList{QStringLiteral("Connect to 127.0.0.1 %1"),
                       QStringLiteral("Disconnect from 127.0.0.1 %1")};
    QTest::newRow("host name") << QStringLiteral("localhost") << static_cast<int>(Target::Listening)
                               << QStringList{QStringLiteral("Connect to 127.0.0.1 %1")};
    QTest::newRow("empty target") << QString() << static_cast<int>(Target::Listening)
                                  << QStringList{QStringLiteral("error  1110"),
                                                 QStringLiteral("Disconnect from  0")};
    QTest::newRow("unresolvable host name")
        << unresolvableHostName() << static_cast<int>(Target::Listening)
        << QStringList{QStringLiteral("error  11001"), QStringLiteral("Disconnect from  0")};
}

void tst_ServiceControl::linkOutcome() {
    QFETCH(QString, server);
    QFETCH(int, target);
    QFETCH(QStringList, lines);
    ServerStandIn standIn;
    QVERIFY(standIn.listen());
    const quint16 port =
        static_cast<Target>(target) == Target::Refusing ? FreeLoopbackPort() : standIn.port();
    for (QString& line : lines)
        line = filledIn(line, {QString::number(port)});

    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), port));
    TForm1& form = fixture.form();
    form.edtServer->setText(server);
    fixture.startService();
    if (static_cast<Target>(target) == Target::ClosedByServer) {
        QTRY_COMPARE_WITH_TIMEOUT(standIn.connectionCount(), 1, kWaitMs);
        standIn.connection(0)->close();
    }
    // A disconnect that belongs to an error comes in the same turn as the error line.
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(*form.mmDebugTo), lines, kWaitMs);
    QCOMPARE(fixture.takeErrorDialog(kNoDialogMs), QString());
    QCOMPARE(savedValue(fixture, QStringLiteral("RemoteHost")), server);
}

void tst_ServiceControl::reAimFromHostNameToNumericAddress() {
    ServerStandIn named;
    ServerStandIn numeric;
    QVERIFY(named.listen());
    QVERIFY(numeric.listen());
    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), named.port()));
    TForm1& form = fixture.form();
    form.edtServer->setText(QStringLiteral("localhost"));
    fixture.startService();
    QTRY_COMPARE_WITH_TIMEOUT(form.LabelTo->text(),
                              QStringLiteral("回复 127.0.0.1:%1").arg(named.port()), kWaitMs);

    form.edtServer->setText(QStringLiteral("127.0.0.1"));
    form.edtRemotePort->setText(QString::number(numeric.port()));
    form.btnConnect->click();
    QTRY_COMPARE_WITH_TIMEOUT(form.LabelTo->text(),
                              QStringLiteral("回复 127.0.0.1:%1").arg(numeric.port()), kWaitMs);
    QCOMPARE(LoggedLines(*form.mmDebugTo),
             QStringList({upstreamLine(QStringLiteral("Connect to "), named.port()),
                          upstreamLine(QStringLiteral("Disconnect from "), named.port()),
                          upstreamLine(QStringLiteral("Connect to "), numeric.port())}));
    QTRY_COMPARE_WITH_TIMEOUT(numeric.connectionCount(), 1, kWaitMs);
    QCOMPARE(named.connectionCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(named.connection(0)->state(), QAbstractSocket::UnconnectedState,
                              kWaitMs);
}

void tst_ServiceControl::reAimDropsPendingLookup() {
    ServerStandIn numeric;
    QVERIFY(numeric.listen());
    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), numeric.port()));
    TForm1& form = fixture.form();
    form.edtServer->setText(unresolvableHostName());
    fixture.startService();
    QVERIFY(form.Core().ClientSocket1->Connecting());
    // Re-aimed before the failing lookup has answered: its answer must not reach the pane.
    form.edtServer->setText(QStringLiteral("127.0.0.1"));
    form.btnConnect->click();
    const QStringList connected{upstreamLine(QStringLiteral("Connect to "), numeric.port())};
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(*form.mmDebugTo), connected, kWaitMs);

    // Once a later lookup of the same name has answered, the dropped one has had its turn.
    QHostInfo answer;
    QObject context;
    QHostInfo::lookupHost(unresolvableHostName(), &context,
                          [&answer](const QHostInfo& info) { answer = info; });
    QTRY_COMPARE_WITH_TIMEOUT(answer.error(), QHostInfo::HostNotFound, kWaitMs);
    QCOMPARE(LoggedLines(*form.mmDebugTo), connected);
    QVERIFY(form.Core().ClientSocket1->Active());
}

QTEST_MAIN(tst_ServiceControl)
#include "tst_servicecontrol.moc"
