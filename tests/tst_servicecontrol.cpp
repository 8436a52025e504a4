/*
 * Drives a RelayCore through CoreFixture against loopback peers and checks what a start, a stop
 * and a supervision tick leave behind. Tests set field values, start the service directly or
 * through the timer, then compare the listener, the title, the pane lines, the reported failures
 * and the settings file. Ports are picked at run time, so data rows hold %1-style placeholders
 * that the test fills in before use. Network effects arrive through the event loop and are polled
 * with a timeout, while plain comparisons cover what must already hold at that point. Where a test
 * needs a "before" state, it waits for the first upstream line or takes a snapshot before acting.
 */
#include "CoreFixture.h"
#include "LoopbackPeers.h"

#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/SupervisionTimer.h"
#include "settings/IniFile.h"

#include <QHostInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

// Upper bound for one wait. The polling macros return as soon as their condition holds, so a
// generous value costs time only when a test fails.
constexpr int kWaitMs = 10000;
// A tick fast enough for a suite, wherever the three seconds are not what a test is about.
constexpr int kFastTickMs = 50;

// What the forwarding server does with the link in a row of linkOutcome.
enum class Target { Listening, Refusing, ClosedByServer };

// Stands alone as the title while the listener cannot open its port; otherwise titleFor adds the
// port text.
const QString kCaption = QStringLiteral("TCP设备测试连接器");

// Takes text and not a number because the title repeats what was typed: "  50000" keeps its two
// leading blanks.
QString titleFor(const QString& localPortText) {
    return kCaption + QLatin1Char(' ') + localPortText;
}

// The rejected text is quoted unchanged, so a trailing blank stays visible and an empty field is
// reported as ''.
QString notInteger(const QString& text) {
    return QLatin1Char('\'') + text + QStringLiteral("' is not a valid integer value");
}

// The text stored for a key, as it stands in the file.
QString savedValue(const CoreFixture& fixture, const QString& key) {
    // Opens the file anew on each call, so the comparison sees what was written to disk and not a
    // value held by the core.
    return TIniFile(fixture.settingsPath())
        .ReadString(QStringLiteral("RemoteSocket"), key, QString());
}

QString upstreamLine(const QString& event, quint16 port) {
    return event + QStringLiteral("127.0.0.1 ") + QString::number(port);
}

// The text with %1, %2, ... replaced by the values in their order; a text may use any of them.
QString filledIn(QString text, const QStringList& values) {
    // Index 0 fills %1. With {"50000", "C350", "115536"}, "$%2" becomes "$C350". The replacement
    // is purely textual, so with ten or more values %1 would also match the start of %10.
    for (qsizetype index = 0; index < values.size(); ++index)
        text.replace(QLatin1Char('%') + QString::number(index + 1), values.at(index));
    return text;
}

// A host name that fails before any query leaves the machine: its first label is too long.
QString unresolvableHostName() {
    // A DNS label may hold at most 63 characters, and this one has 64.
    return QString(64, QLatin1Char('a')) + QStringLiteral(".invalid");
}

} // namespace

// Service control: the supervision timer, the start and the stop, the title and the upstream
// link's target.
class tst_ServiceControl : public QObject {
    Q_OBJECT

private slots:
    void firstTickStartsWithLoadedSettings();
    // Qt Test pairs a slot with its _data slot by name and runs it once per row, so the two must
    // be renamed together.
    void isNumericAddress_data();
    void isNumericAddress();
    void acceptedLocalPort_data();
    void acceptedLocalPort();
    void rejectedPortText_data();
    void rejectedPortText();
    void restartDropsDevicesSilently();
    void stopLeavesListenerToNextTick();
    void busyLocalPortRetriedEachTick();
    void failureOnScreenHoldsTheNextStart();
    void linkOutcome_data();
    void linkOutcome();
    void reAimFromHostNameToNumericAddress();
    void reAimDropsPendingLookup();
};

// Leaves the start to the timer at its real interval, so this test takes about three seconds.
void tst_ServiceControl::firstTickStartsWithLoadedSettings() {
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    const QString decimal = QString::number(localPort);
    // A hexadecimal port in the file shows that the start saved what it converted.
    QByteArray settings = LoopbackSettings(localPort, server.port(), false);
    // For port 50000 the line becomes LocalPort=$c350. The replacement relies on LoopbackSettings
    // writing the port as "LocalPort=" followed by the decimal number; if that text is not found,
    // the file keeps its decimal port and the check of the saved value no longer shows a
    // conversion.
    settings.replace("LocalPort=" + decimal.toLatin1(),
                     "LocalPort=$" + QByteArray::number(localPort, 16));
    CoreFixture fixture(settings);
    RelayCore& core = fixture.core();

    // The timer already runs once the core is built, while nothing listens until its first tick.
    QVERIFY(core.supervisionTimer().isActive());
    QCOMPARE(core.supervisionTimer().interval(), 3000);
    QCOMPARE(core.supervisionTimer().firstStartMade(), false);
    QVERIFY(!core.listener().isActive());
    // The title is the front end's own until the first start.
    QCOMPARE(fixture.output().title(), QString());
    // Loading has already turned the hexadecimal text into decimal, before any start.
    QCOMPARE(core.fieldValues().localPort, decimal);

    // The port, the title and the saved file are compared without a wait, so they must be in place
    // when the flag is seen. Only the server's accept is polled again.
    QTRY_COMPARE_WITH_TIMEOUT(core.supervisionTimer().firstStartMade(), true, kWaitMs);
    QCOMPARE(fixture.listeningPort(), localPort);
    QCOMPARE(fixture.output().title(), titleFor(decimal));
    QCOMPARE(savedValue(fixture, QStringLiteral("LocalPort")), decimal);
    QCOMPARE(savedValue(fixture, QStringLiteral("ShowHex")), QStringLiteral("0"));
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, kWaitMs);
    // The first start does not end the timer: later ticks are what re-open a closed listener.
    QVERIFY(core.supervisionTimer().isActive());
}

// The rows pin a test of characters and not of address form: ASCII digits and dots pass in
// whatever arrangement, and one other character makes the text a host name.
void tst_ServiceControl::isNumericAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("numeric");
    // Empty text holds no character that could disqualify it, so it counts as numeric.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("dotted quad") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("double dot") << QStringLiteral("1..2") << true;
    QTest::newRow("out of range") << QStringLiteral("999.1.1.1") << true;
    QTest::newRow("digits only") << QStringLiteral("123") << true;
    QTest::newRow("host name") << QStringLiteral("localhost") << false;
    // Blanks are not trimmed, so a stray one turns an address into a host name.
    QTest::newRow("trailing blank") << QStringLiteral("127.0.0.1 ") << false;
    QTest::newRow("leading blank") << QStringLiteral(" 127.0.0.1") << false;
    // QChar::isDigit accepts these digits, so a check built on it would fail this row and the
    // next.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("١٢٣") << false;
    QTest::newRow("full-width digits") << QStringLiteral("１２３") << false;
    // The colon is outside the accepted set, so an IPv6 literal is classed with the host names.
    QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << false;
}

void tst_ServiceControl::isNumericAddress() {
    QFETCH(QString, text);
    QFETCH(bool, numeric);
    QCOMPARE(RelayCore::isNumericAddress(text), numeric);
}

// %1 stands for a free port in decimal, %2 for it in hexadecimal, %3 for it plus 65536.
void tst_ServiceControl::acceptedLocalPort_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("saved");
    QTest::newRow("decimal") << QStringLiteral("%1") << QStringLiteral("%1");
    // Leading blanks are skipped by the conversion and do not reach the file. A trailing blank is
    // an error, as rejectedPortText shows.
    QTest::newRow("leading blanks") << QStringLiteral("  %1") << QStringLiteral("%1");
    QTest::newRow("dollar hexadecimal") << QStringLiteral("$%2") << QStringLiteral("%1");
    QTest::newRow("0x hexadecimal") << QStringLiteral("0x%2") << QStringLiteral("%1");
    // For port 50000 the text is 115536. The listener uses the low 16 bits, 115536 - 65536 =
    // 50000, while the file keeps the full 115536.
    QTest::newRow("above 16 bits") << QStringLiteral("%3") << QStringLiteral("%3");
}

void tst_ServiceControl::acceptedLocalPort() {
    QFETCH(QString, text);
    QFETCH(QString, saved);
    const quint16 port = FreeLoopbackPort();
    const QString decimal = QString::number(port);
    const QString hex = QString::number(port, 16).toUpper();
    // The sum is computed as int, so it does not wrap back to the port itself.
    const QString above = QString::number(port + 65536);
    text = filledIn(text, {decimal, hex, above});
    saved = filledIn(saved, {decimal, hex, above});

    CoreFixture fixture(LoopbackSettings(FreeLoopbackPort(), FreeLoopbackPort()));
    fixture.setField(&FieldValues::localPort, text);
    QCOMPARE(fixture.startService(), port);
    QCOMPARE(fixture.failures, QStringList());
    // The start converts the text for itself and leaves the value as typed.
    QCOMPARE(fixture.core().fieldValues().localPort, text);
    // Title and file differ on purpose: for "$C350" the title ends in "$C350" and the file holds
    // 50000.
    QCOMPARE(fixture.output().title(), titleFor(text));
    QCOMPARE(savedValue(fixture, QStringLiteral("LocalPort")), saved);
}

// %1 stands for the listener's port, %2 for the forwarding server's.
void tst_ServiceControl::rejectedPortText_data() {
    // The last two columns tell what the failed start still achieves: whether the listener is open
    // and whether the link is made again.
    QTest::addColumn<QString>("localText");
    QTest::addColumn<QString>("remoteText");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("linked");
    // A bad local port does not end the start at once: the listener stays closed, but the link is
    // still made before the failure is reported.
    QTest::newRow("local trailing blank")
        << QStringLiteral("%1 ") << QStringLiteral("%2") << QStringLiteral("%1 ") << false << true;
    QTest::newRow("local letters")
        << QStringLiteral("%1L") << QStringLiteral("%2") << QStringLiteral("%1L") << false << true;
    QTest::newRow("local empty") << QString() << QStringLiteral("%2") << QString() << false << true;
    // A bad remote port leaves the listener open and the link down, as the listener does not
    // depend on it.
    QTest::newRow("remote letters")
        << QStringLiteral("%1") << QStringLiteral("%2R") << QStringLiteral("%2R") << true << false;
    QTest::newRow("remote trailing blank")
        << QStringLiteral("%1") << QStringLiteral("%2 ") << QStringLiteral("%2 ") << true << false;
    // With both texts bad, neither side comes up and a single failure is reported, the one for the
    // local port.
    QTest::newRow("both, local reported") << QStringLiteral("%1L") << QStringLiteral("%2R")
                                          << QStringLiteral("%1L") << false << false;
}

// Makes a good start first and then a failing one, so that there is a link to drop, a saved file
// to preserve and a converted port to fall back on.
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

    CoreFixture fixture(LoopbackSettings(localPort, server.port()));
    RelayCore& core = fixture.core();
    QCOMPARE(fixture.startService(), localPort);
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Cloud).size(), 1, kWaitMs);
    // Taken after the good start has saved, so an equal file later means that the failing start
    // wrote nothing.
    const QByteArray settings = fixture.settingsBytes();

    fixture.setField(&FieldValues::localPort, localText);
    fixture.setField(&FieldValues::remotePort, remoteText);
    core.start();
    QCOMPARE(fixture.failures, QStringList(notInteger(reported)));
    // The title takes the typed local text even when that text was rejected.
    QCOMPARE(fixture.output().title(), titleFor(localText));
    QCOMPARE(fixture.settingsBytes(), settings);
    QCOMPARE(core.listener().isActive(), listening);

    // The failing start drops the old link in each row. With linked set the expected lines are
    // Connect, Disconnect, Connect and the server counts 2 connections; otherwise they end at
    // Disconnect and the count stays 1.
    QStringList upstream{upstreamLine(QStringLiteral("Connect to "), server.port()),
                         upstreamLine(QStringLiteral("Disconnect from "), server.port())};
    if (linked)
        upstream.append(upstream.constFirst());
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Cloud), upstream, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), linked ? 2 : 1, kWaitMs);

    // The timer re-opens the listener on the last port a start converted.
    core.supervisionTimer().setFirstStartMade(true);
    // Called directly to avoid a three-second wait. With the flag set the tick only looks after
    // the listener; with it clear, it would attempt another start with the rejected text.
    core.onSupervisionTick();
    QCOMPARE(fixture.listeningPort(), localPort);
}

void tst_ServiceControl::restartDropsDevicesSilently() {
    ServerStandIn server;
    QVERIFY(server.listen());
    CoreFixture fixture(LoopbackSettings(FreeLoopbackPort(), server.port()));
    RelayCore& core = fixture.core();
    const quint16 port = fixture.startService();
    QVERIFY(port != 0);
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Cloud).size(), 1, kWaitMs);
    DeviceClient first(port);
    DeviceClient second(port);
    QVERIFY(first.waitConnected());
    QVERIFY(second.waitConnected());
    // A client can be connected before the core has taken the connection from its listener, so the
    // core's own count is awaited before the restart.
    QTRY_COMPARE_WITH_TIMEOUT(core.listener().connectionCount(), 2, kWaitMs);
    // The snapshot already includes whatever the two arrivals logged, so a later difference could
    // come only from the restart.
    const QStringList deviceLines = LoggedLines(fixture.output(), Pane::Device);

    core.start();
    QTRY_COMPARE_WITH_TIMEOUT(first.socket().state(), QAbstractSocket::UnconnectedState, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(second.socket().state(), QAbstractSocket::UnconnectedState, kWaitMs);
    const QString connected = upstreamLine(QStringLiteral("Connect to "), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(
        LoggedLines(fixture.output(), Pane::Cloud),
        QStringList({connected, upstreamLine(QStringLiteral("Disconnect from "), server.port()),
                     connected}),
        kWaitMs);
    // The restart made a new upstream connection; it did not keep the first one.
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(LoggedLines(fixture.output(), Pane::Device), deviceLines);
    // The same port is open again, but with no devices: they have to reconnect by themselves.
    QCOMPARE(fixture.listeningPort(), port);
    QCOMPARE(core.listener().connectionCount(), 0);
}

// A stop closes both sides, yet only the link stays closed: the running timer opens the listener
// again.
void tst_ServiceControl::stopLeavesListenerToNextTick() {
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    CoreFixture fixture(LoopbackSettings(localPort, server.port()));
    RelayCore& core = fixture.core();
    core.supervisionTimer().setInterval(kFastTickMs);
    QTRY_COMPARE_WITH_TIMEOUT(core.supervisionTimer().firstStartMade(), true, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, kWaitMs);
    const QString connected = upstreamLine(QStringLiteral("Connect to "), server.port());
    // Waiting for the Connect line before stopping fixes the order of the lines expected below.
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Cloud), QStringList{connected},
                              kWaitMs);

    core.stop();
    // Must be checked before the event loop runs again, because the next tick, at most about 50 ms
    // away, re-opens the listener. The Disconnect line is compared without a wait for the same
    // turn: stop itself has to write it.
    QVERIFY(!core.listener().isActive());
    const QStringList stopped{connected,
                              upstreamLine(QStringLiteral("Disconnect from "), server.port())};
    QCOMPARE(LoggedLines(fixture.output(), Pane::Cloud), stopped);
    QTRY_COMPARE_WITH_TIMEOUT(server.connection(0)->state(), QAbstractSocket::UnconnectedState,
                              kWaitMs);

    QTRY_COMPARE_WITH_TIMEOUT(fixture.listeningPort(), localPort, kWaitMs);
    // Later ticks leave the link closed.
    QSignalSpy ticks(&core.supervisionTimer(), &QTimer::timeout);
    // Each wait returns at the next timeout, so two further ticks have the chance to revive the
    // link.
    QVERIFY(ticks.wait(kWaitMs));
    QVERIFY(ticks.wait(kWaitMs));
    QCOMPARE(core.supervisionTimer().firstStartMade(), true);
    // Both states are needed: a link still being set up would not yet count as active.
    QVERIFY(!core.link().isActive());
    QVERIFY(!core.link().isConnecting());
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(LoggedLines(fixture.output(), Pane::Cloud), stopped);
}

void tst_ServiceControl::busyLocalPortRetriedEachTick() {
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    QTcpServer holder;
    // Taken on all IPv4 interfaces before the core's first tick, so its attempts to listen find
    // the port in use.
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, localPort));
    CoreFixture fixture(LoopbackSettings(localPort, server.port()));
    RelayCore& core = fixture.core();
    core.supervisionTimer().setInterval(kFastTickMs);

    // The start goes on past the listener, to the link and the save.
    QTRY_COMPARE_WITH_TIMEOUT(core.supervisionTimer().firstStartMade(), true, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, kWaitMs);
    QSignalSpy ticks(&core.supervisionTimer(), &QTimer::timeout);
    QVERIFY(ticks.wait(kWaitMs));
    QVERIFY(ticks.wait(kWaitMs));
    // The first start counts as made although the port was busy, so these ticks retry the listener
    // alone and not the whole start.
    QVERIFY(!core.listener().isActive());
    // A busy port is not a reported failure, unlike a port text that cannot be converted.
    QCOMPARE(fixture.failures, QStringList());
    QCOMPARE(LoggedLines(fixture.output(), Pane::Device), QStringList());
    // Not a word in the panes, but the title shows no port it cannot listen on, and the core
    // keeps why for those who ask.
    QCOMPARE(core.listenError(), QStringLiteral("端口已被占用"));
    QCOMPARE(fixture.output().title(), kCaption);

    // Freeing the port is enough: the next tick opens the listener, clears the stored error and
    // puts the port back into the title.
    holder.close();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listeningPort(), localPort, kWaitMs);
    QCOMPARE(core.listenError(), QString());
    QCOMPARE(fixture.output().title(), titleFor(QString::number(localPort)));
}

// A start that failed is made again at the next tick, but not while its failure is on screen.
void tst_ServiceControl::failureOnScreenHoldsTheNextStart() {
    ServerStandIn server;
    QVERIFY(server.listen());
    CoreFixture fixture(LoopbackSettings(FreeLoopbackPort(), server.port()));
    RelayCore& core = fixture.core();
    const QByteArray settings = fixture.settingsBytes();
    // This text is no integer, so each start fails in the same way until the field changes.
    fixture.setField(&FieldValues::localPort, QStringLiteral("busy"));
    // As a front end does, the failure is on screen as soon as it is reported.
    connect(&core, &RelayCore::failed, this, [&core] { core.setFailureOnScreen(true); });

    // Every start reaches the link before it fails, so the server counts the starts.
    QSignalSpy ticks(&core.supervisionTimer(), &QTimer::timeout);
    // Shortened only after the handler and the spy are connected, so neither can miss the first
    // failing start.
    core.supervisionTimer().setInterval(kFastTickMs);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.failures.size(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, kWaitMs);
    // The count starts from the failure, so the three ticks awaited next all fall while it is on
    // screen.
    const qsizetype failedAtTick = ticks.size();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= failedAtTick + 3, kWaitMs);
    QCOMPARE(fixture.failures.size(), 1);
    QCOMPARE(server.connectionCount(), 1);

    // Releases the next tick for one more start. Its failure sets the flag again through the
    // connected handler, which keeps the failure count at two.
    core.setFailureOnScreen(false);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.failures.size(), 2, kWaitMs);
    // Stopped so that no further start can disturb the final counts.
    core.supervisionTimer().stop();
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 2, kWaitMs);
    QCOMPARE(fixture.failures, QStringList(2, notInteger(QStringLiteral("busy"))));
    // A failed start does not count as the first start, which is why ticks keep repeating it.
    QCOMPARE(core.supervisionTimer().firstStartMade(), false);
    QCOMPARE(fixture.settingsBytes(), settings);
}

// %1 stands for the forwarding server's port.
void tst_ServiceControl::linkOutcome_data() {
    QTest::addColumn<QString>("server");
    // The enum travels as an int and is cast back in linkOutcome.
    QTest::addColumn<int>("target");
    QTest::addColumn<QStringList>("lines");
    // A refused connection logs the error line alone, with no Disconnect after it.
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << static_cast<int>(Target::Refusing)
                             << QStringList{QStringLiteral("error  10061")};
    QTest::newRow("closed by the server")
        << QStringLiteral("127.0.0.1") << static_cast<int>(Target::ClosedByServer)
        << QStringList{QStringLiteral("Connect to 127.0.0.1 %1"),
                       QStringLiteral("Disconnect from 127.0.0.1 %1")};
    // The line shows the address the name resolved to, not the name that was typed.
    QTest::newRow("host name") << QStringLiteral("localhost") << static_cast<int>(Target::Listening)
                               << QStringList{QStringLiteral("Connect to 127.0.0.1 %1")};
    // No connection came about, so the Disconnect line has an empty address and port 0; the empty
    // address shows as two blanks in a row.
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
    // The fetched list is a local copy, so filling it in place leaves the row's data alone.
    for (QString& line : lines)
        line = filledIn(line, {QString::number(port)});

    CoreFixture fixture(LoopbackSettings(FreeLoopbackPort(), port));
    fixture.setField(&FieldValues::server, server);
    fixture.startService();
    if (static_cast<Target>(target) == Target::ClosedByServer) {
        // The server side of the connection exists only after the accept, so connection(0) must
        // not be used earlier.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.connectionCount(), 1, kWaitMs);
        standIn.connection(0)->close();
    }
    // A disconnect that belongs to an error comes in the same turn as the error line.
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Cloud), lines, kWaitMs);
    // Link errors go to the cloud pane and not to the reported failures. The start still
    // completes, so the target is saved as typed, whether or not it could be reached.
    QCOMPARE(fixture.failures, QStringList());
    QCOMPARE(savedValue(fixture, QStringLiteral("RemoteHost")), server);
}

void tst_ServiceControl::reAimFromHostNameToNumericAddress() {
    ServerStandIn named;
    ServerStandIn numeric;
    QVERIFY(named.listen());
    QVERIFY(numeric.listen());
    CoreFixture fixture(LoopbackSettings(FreeLoopbackPort(), named.port()));
    RelayCore& core = fixture.core();
    fixture.setField(&FieldValues::server, QStringLiteral("localhost"));
    fixture.startService();
    // The peer label names the connected port, so waiting for it shows that the first link is up
    // before the target changes.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.output().peer(Pane::Cloud),
                              QStringLiteral("回复 127.0.0.1:%1").arg(named.port()), kWaitMs);

    fixture.setField(&FieldValues::server, QStringLiteral("127.0.0.1"));
    fixture.setField(&FieldValues::remotePort, QString::number(numeric.port()));
    core.start();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.output().peer(Pane::Cloud),
                              QStringLiteral("回复 127.0.0.1:%1").arg(numeric.port()), kWaitMs);
    // The old link's Disconnect has to come before the new Connect; the two links do not overlap
    // in the pane.
    QCOMPARE(LoggedLines(fixture.output(), Pane::Cloud),
             QStringList({upstreamLine(QStringLiteral("Connect to "), named.port()),
                          upstreamLine(QStringLiteral("Disconnect from "), named.port()),
                          upstreamLine(QStringLiteral("Connect to "), numeric.port())}));
    QTRY_COMPARE_WITH_TIMEOUT(numeric.connectionCount(), 1, kWaitMs);
    // The restart must not touch the old target again, so its count stays at one.
    QCOMPARE(named.connectionCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(named.connection(0)->state(), QAbstractSocket::UnconnectedState,
                              kWaitMs);
}

void tst_ServiceControl::reAimDropsPendingLookup() {
    ServerStandIn numeric;
    QVERIFY(numeric.listen());
    CoreFixture fixture(LoopbackSettings(FreeLoopbackPort(), numeric.port()));
    RelayCore& core = fixture.core();
    fixture.setField(&FieldValues::server, unresolvableHostName());
    fixture.startService();
    // Confirms that the lookup is still open; had it already answered, the rest of the test would
    // show nothing about dropping it.
    QVERIFY(core.link().isConnecting());
    // Re-aimed before the failing lookup has answered: its answer must not reach the pane.
    fixture.setField(&FieldValues::server, QStringLiteral("127.0.0.1"));
    core.start();
    const QStringList connected{upstreamLine(QStringLiteral("Connect to "), numeric.port())};
    QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(fixture.output(), Pane::Cloud), connected, kWaitMs);

    // Once a later lookup of the same name has answered, the dropped one has had its turn.
    QHostInfo answer;
    // Declared after the answer and so destroyed before it: if the test leaves early, Qt drops the
    // callback with its context instead of writing to a dead variable.
    QObject context;
    QHostInfo::lookupHost(unresolvableHostName(), &context,
                          [&answer](const QHostInfo& info) { answer = info; });
    // A default QHostInfo reports no error, so this condition cannot hold before the lookup has
    // answered.
    QTRY_COMPARE_WITH_TIMEOUT(answer.error(), QHostInfo::HostNotFound, kWaitMs);
    QCOMPARE(LoggedLines(fixture.output(), Pane::Cloud), connected);
    QVERIFY(core.link().isActive());
}

// Runs on a QCoreApplication without a GUI, since the fixture's output takes the place of a front
// end. The .moc include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_ServiceControl)
#include "tst_servicecontrol.moc"
