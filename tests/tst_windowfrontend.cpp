#include "LinkedWindow.h"
#include "LoopbackPeers.h"
#include "RawHttp.h"
#include "RecordedOutput.h"
#include "WindowFixture.h"

#include "platform/Listener.h"
#include "relay/SupervisionTimer.h"
#include "settings/IniFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

namespace {

constexpr int kWaitMs = 10000;
// A tick fast enough for a suite.
constexpr int kFastTickMs = 50;

const QString kCaption = QStringLiteral("TCP设备测试连接器");

QString titleFor(const QString& localPortText) {
    return kCaption + QLatin1Char(' ') + localPortText;
}

// The failure as the error dialog shows it: caption, then the message with its full stop.
QString notIntegerDialog(const QString& localPortText) {
    return titleFor(localPortText) + QLatin1Char('|') + QLatin1Char('\'') + localPortText +
           QStringLiteral("' is not a valid integer value.");
}

// The text stored for a key, as it stands in the file.
QString savedValue(const WindowFixture& fixture, const QString& key) {
    return TIniFile(fixture.settingsPath())
        .ReadString(QStringLiteral("RemoteSocket"), key, QString());
}

// Replaces the field's text by typing, as a user does.
void typeInto(QLineEdit& field, const QString& text) {
    field.selectAll();
    QTest::keyClicks(&field, text);
}

} // namespace

// The window as a front end of the relay core: its fields feed the next start, the core's
// lines reach its panes and its peers the labels, the title reaches the caption, and failures
// show in the error dialog, one at a time, holding the timer's start while they show.
class tst_WindowFrontEnd : public QObject {
    Q_OBJECT

private slots:
    void recordedLinesAreThePaneLines_data();
    void recordedLinesAreThePaneLines();
    void typedFieldsMakeTheNextStart();
    void linesReachPanesAndPeersReachLabels();
    void failureShowsInErrorDialog();
    void failingTimerStartShowsOneDialogAtATime();
    void controlInterfaceServesFromTheRelaysThread();
};

// What the core suites read from a recorded output is what a pane shows. Each row is appended
// after a line that ends in CR, so a line break on either side of an append shows too; form -1
// appends the prefix as a line.
void tst_WindowFrontEnd::recordedLinesAreThePaneLines_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("form");
    constexpr int kLine = -1;
    const auto text = static_cast<int>(BlockForm::Text);
    const auto hex = static_cast<int>(BlockForm::Hex);
    QTest::newRow("plain line") << QStringLiteral("plain") << QByteArray() << kLine;
    QTest::newRow("empty line") << QString() << QByteArray() << kLine;
    QTest::newRow("line breaks in a line")
        << QStringLiteral("a\r\nb\rc\nd\r\r\n\n") << QByteArray() << kLine;
    QTest::newRow("text block") << QStringLiteral("  ") << QByteArray("\r\nx\ry\n") << text;
    QTest::newRow("zero byte ends the text")
        << QStringLiteral("  ") << QByteArray("a\nb\0c\nd", 7) << text;
    QTest::newRow("invalid utf-8") << QString() << QByteArray("\xff\xfe设备\xe8") << text;
    QTest::newRow("hex block") << QStringLiteral("  ") << QByteArray("a\r\n\0\xff", 5) << hex;
    QTest::newRow("empty block") << QStringLiteral("  ") << QByteArray() << text;
}

void tst_WindowFrontEnd::recordedLinesAreThePaneLines() {
    QFETCH(QString, prefix);
    QFETCH(QByteArray, block);
    QFETCH(int, form);
    LogPane pane(QStringLiteral("first"), nullptr);
    RecordedOutput output;
    pane.appendLine(QStringLiteral("before\r"));
    output.appendLine(Pane::Device, QStringLiteral("before\r"));
    if (form < 0) {
        pane.appendLine(prefix);
        output.appendLine(Pane::Device, prefix);
    } else {
        pane.appendBlock(prefix, block, static_cast<BlockForm>(form));
        output.appendBlock(Pane::Device, prefix, block, static_cast<BlockForm>(form));
    }
    QCOMPARE(output.lines(Pane::Device), pane.lines().mid(1));
}

void tst_WindowFrontEnd::typedFieldsMakeTheNextStart() {
    ServerStandIn first;
    ServerStandIn second;
    QVERIFY(first.listen());
    QVERIFY(second.listen());
    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), first.port(), true));
    MainWindow& form = fixture.form();
    QCOMPARE(form.windowTitle(), kCaption);
    // Named after the executable, tst_windowfrontend, until the first start.
    QCOMPARE(form.applicationTitle(), QStringLiteral("Tst_windowfrontend"));
    fixture.startService();
    QTRY_COMPARE_WITH_TIMEOUT(first.connectionCount(), 1, kWaitMs);

    const QString localPort = QString::number(FreeLoopbackPort());
    typeInto(*form.localPortField, localPort);
    typeInto(*form.serverField, QStringLiteral("localhost"));
    typeInto(*form.remotePortField, QString::number(second.port()));
    form.hexCheckBox->click();
    form.startButton->click();

    QCOMPARE(fixture.listeningPort(), localPort.toUShort());
    QTRY_COMPARE_WITH_TIMEOUT(second.connectionCount(), 1, kWaitMs);
    QCOMPARE(first.connectionCount(), 1);
    QCOMPARE(form.windowTitle(), titleFor(localPort));
    QCOMPARE(form.applicationTitle(), form.windowTitle());
    QCOMPARE(QStringList({savedValue(fixture, QStringLiteral("LocalPort")),
                          savedValue(fixture, QStringLiteral("RemoteHost")),
                          savedValue(fixture, QStringLiteral("RemotePort")),
                          savedValue(fixture, QStringLiteral("ShowHex"))}),
             QStringList({localPort, QStringLiteral("localhost"), QString::number(second.port()),
                          QStringLiteral("0")}));
}

void tst_WindowFrontEnd::linesReachPanesAndPeersReachLabels() {
    LinkedWindow window(true);
    QVERIFY(window.start());
    MainWindow& form = window.form();
    QCOMPARE(form.cloudPeerLabel->text(),
             QStringLiteral("回复 127.0.0.1:%1").arg(window.server.port()));
    const std::unique_ptr<DeviceClient> device = window.connectDevice();
    QVERIFY(device);
    QCOMPARE(form.devicePeerLabel->text(),
             QStringLiteral("接收 127.0.0.1:%1").arg(device->localPort()));

    device->send("hi");
    QTRY_COMPARE_WITH_TIMEOUT(window.server.received(), QByteArray("hi"), kWaitMs);
    window.server.connection(0)->write("a\r\nb");
    QTRY_COMPARE_WITH_TIMEOUT(device->received, QByteArray("a\r\nb"), kWaitMs);

    const QString devicePeer = QStringLiteral("127.0.0.1 %1").arg(device->localPort());
    QCOMPARE(LoggedLines(*form.devicePane),
             QStringList({QStringLiteral("Connect to ") + devicePeer,
                          QStringLiteral("Accept ") + devicePeer, QStringLiteral("--From device"),
                          QStringLiteral("  --string"), QStringLiteral("  hi"),
                          QStringLiteral("  --Hex"), QStringLiteral("  6869")}));
    QCOMPARE(LoggedLines(*form.cloudPane),
             QStringList({QStringLiteral("Connect to 127.0.0.1 %1").arg(window.server.port()),
                          QStringLiteral("--From Cloud"), QStringLiteral("a"), QStringLiteral("b"),
                          QStringLiteral("  --Hex"), QStringLiteral("  610D0A62")}));
    // The panes' own first lines stay above, and a line keeps its time.
    QCOMPARE(form.devicePane->lines().constFirst(), QStringLiteral("mmDebug"));
    QCOMPARE(form.cloudPane->lines().constFirst(), QStringLiteral("SendDebug"));
    QVERIFY(form.devicePane->lines().at(1).contains(
        QRegularExpression(QStringLiteral(" \\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))));
}

// The dialog is captioned with the application title, which the failed start has already set.
void tst_WindowFrontEnd::failureShowsInErrorDialog() {
    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), FreeLoopbackPort()));
    MainWindow& form = fixture.form();
    fixture.startService();
    typeInto(*form.localPortField, QStringLiteral("abc"));
    form.startButton->click();
    QCOMPARE(fixture.takeErrorDialog(), notIntegerDialog(QStringLiteral("abc")));
    QCOMPARE(form.windowTitle(), titleFor(QStringLiteral("abc")));
    QCOMPARE(form.applicationTitle(), form.windowTitle());
}

void tst_WindowFrontEnd::failingTimerStartShowsOneDialogAtATime() {
    ServerStandIn server;
    QVERIFY(server.listen());
    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), server.port()));
    MainWindow& form = fixture.form();
    const QByteArray settings = fixture.settingsBytes();
    form.localPortField->setText(QStringLiteral("busy"));

    // Every start reaches the link before it fails, so the server counts the starts. Each box
    // is held open for three ticks, and closed once its own start has reached the server.
    qsizetype ticks = 0;
    QObject counter;
    connect(&form.relay().core().supervisionTimer(), &QTimer::timeout, &counter,
            [&ticks] { ++ticks; });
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
            openedAtTick = ticks;
            shown.append(box->windowTitle() + QLatin1Char('|') + box->text());
        } else if (ticks - openedAtTick >= 3 &&
                   server.connectionCount() >= startsWhenClosed.size() + 1) {
            startsWhenClosed.append(server.connectionCount());
            box->accept();
        }
    });
    watcher.start(5);
    form.relay().call([](RelayCore& core) { core.supervisionTimer().setInterval(kFastTickMs); });
    QTRY_VERIFY_WITH_TIMEOUT(startsWhenClosed.size() >= 2, kWaitMs);
    watcher.stop();
    form.relay().call([](RelayCore& core) { core.supervisionTimer().stop(); });

    const QString expected = notIntegerDialog(QStringLiteral("busy"));
    QCOMPARE(shown.mid(0, 2), QStringList({expected, expected}));
    QCOMPARE(startsWhenClosed.mid(0, 2), QList<int>({1, 2}));
    QCOMPARE(
        form.relay().call([](RelayCore& core) { return core.supervisionTimer().firstStartMade(); }),
        false);
    QCOMPARE(fixture.settingsBytes(), settings);
}

// The window offers the control interface too: it says where in both panes, answers from the
// relay's thread while the window's thread waits, and the record switch follows a switch made
// through it.
void tst_WindowFrontEnd::controlInterfaceServesFromTheRelaysThread() {
    const QTemporaryDir records;
    WindowFixture fixture(LoopbackSettings(0, FreeLoopbackPort()) +
                          "[Recording]\nFolder=" + records.path().toUtf8() +
                          "\n[Control]\nEnabled=1\nPort=0\nToken=window-token-0123\n");
    fixture.settle();
    MainWindow& form = fixture.form();
    const QStringList lines = LoggedLines(*form.devicePane);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(LoggedLines(*form.cloudPane), lines);
    static const QRegularExpression announced(
        QStringLiteral("^控制接口已开启: http://127\\.0\\.0\\.1:(\\d+)$"));
    const QRegularExpressionMatch match = announced.match(lines.constFirst());
    QVERIFY2(match.hasMatch(), qPrintable(lines.constFirst()));
    const auto port = match.captured(1).toUShort();

    const HttpAnswer status =
        RawHttpRequest(port, HttpRequestText("GET", "/status", "window-token-0123"));
    QCOMPARE(status.status, 200);
    const QList<QCheckBox*> switches = form.findChildren<QCheckBox*>();
    const auto found = std::find_if(switches.begin(), switches.end(), [](QCheckBox* box) {
        return box->text() == QStringLiteral("记录");
    });
    QVERIFY(found != switches.end());
    QCheckBox* recordSwitch = *found;
    QVERIFY(!recordSwitch->isChecked());
    QCOMPARE(RawHttpRequest(port, HttpRequestText("POST", "/recording", "window-token-0123",
                                                  R"({"enabled":true})"))
                 .status,
             200);
    QTRY_VERIFY_WITH_TIMEOUT(recordSwitch->isChecked(), kWaitMs);
    QCOMPARE(RawHttpRequest(port, HttpRequestText("POST", "/recording", "window-token-0123",
                                                  R"({"enabled":false})"))
                 .status,
             200);
    QTRY_VERIFY_WITH_TIMEOUT(!recordSwitch->isChecked(), kWaitMs);
}

QTEST_MAIN(tst_WindowFrontEnd)
#include "tst_windowfrontend.moc"
