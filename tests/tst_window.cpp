/*
 * Creates real main windows on temporary settings files and checks what they show before any
 * service start, what they load, and how their log panes take and drop lines. Widgets are read
 * directly, while the relay's state is reached through relay().call, which passes the core to a
 * function and hands back its result. The last pair of slots needs no window and checks only how a
 * message gets its full stop.
 */
#include "WindowFixture.h"

#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/SupervisionTimer.h"
#include "ui/ErrorDialog.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <tuple>

using namespace Qt::Literals::StringLiterals;

// The main window as created: its controls, the settings it loads, and its panes.
class tst_Window : public QObject {
    Q_OBJECT

private slots:
    void initialState();
    void loadSettings_data();
    void loadSettings();
    void appendedLinesFollowTypedText();
    void paneKeepsNewestLinesWithinBound();
    void messageWithFullStop_data();
    void messageWithFullStop();
};

void tst_Window::initialState() {
    QTemporaryDir folder;
    // The folder is new and empty, so this file does not exist and the fields below show the
    // built-in defaults.
    const QString path = folder.filePath(QStringLiteral("Brivane.ini"));
    MainWindow form(path);
    QCOMPARE(form.windowTitle(), QStringLiteral("TCP设备测试连接器"));
    QCOMPARE(form.localPortField->text(), QStringLiteral("23460"));
    QCOMPARE(form.remotePortField->text(), QStringLiteral("23460"));
    QCOMPARE(form.serverField->text(), QStringLiteral("forward.example"));
    QVERIFY(form.hexCheckBox->isChecked());
    QCOMPARE(form.hexCheckBox->text(), QStringLiteral("二进制显示"));
    QCOMPARE(form.startButton->text(), QStringLiteral("启动服务"));
    QCOMPARE(form.stopButton->text(), QStringLiteral("停止服务"));
    QCOMPARE(form.localPortLabel->text(), QStringLiteral("本地端口"));
    QCOMPARE(form.serverLabel->text(), QStringLiteral("转发服务器"));
    QCOMPARE(form.devicePeerLabel->text(), QStringLiteral("接收"));
    QCOMPARE(form.cloudPeerLabel->text(), QStringLiteral("回复"));
    QCOMPARE(form.devicePane->lines(), QStringList(QStringLiteral("mmDebug")));
    QCOMPARE(form.cloudPane->lines(), QStringList(QStringLiteral("SendDebug")));
    // All seven values are taken in one call, so they describe the core at one moment. The tuple
    // holds copies, which stay valid after the call returns.
    const auto [ticking, interval, firstStartMade, listening, port, linked,
                connecting] = form.relay().call([](RelayCore& core) {
        return std::tuple(core.supervisionTimer().isActive(), core.supervisionTimer().interval(),
                          core.supervisionTimer().firstStartMade(), core.listener().isActive(),
                          core.listener().port(), core.link().isActive(),
                          core.link().isConnecting());
    });
    // The supervision timer already runs although no start has been made, and a listener that is
    // not active reports port 0.
    QVERIFY(ticking);
    QCOMPARE(interval, 3000);
    QVERIFY(!firstStartMade);
    QVERIFY(!listening);
    QCOMPARE(port, 0);
    QVERIFY(!linked);
    QVERIFY(!connecting);
    // Loading never creates the file.
    QVERIFY(!QFile::exists(path));
}

void tst_Window::loadSettings_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("hex");
    QTest::newRow("values") << QByteArray("[RemoteSocket]\nLocalPort=1000\nRemotePort=2000\n"
                                          "RemoteHost=127.0.0.1\nShowHex=0\n")
                            << QStringList{u"1000"_s, u"2000"_s, u"127.0.0.1"_s} << false;
    // Section and key names ignore case, blanks around a key and its value are dropped, and so are
    // the quotes around the host. $5BA4 is 5*4096 + 11*256 + 10*16 + 4 = 23460, and a leading zero
    // does not make a number octal.
    QTest::newRow("hand edited") << QByteArray("; mine\r\n[remotesocket]\r\n localport = $5BA4\r\n"
                                               "RemotePort=023460\r\nRemoteHost=\"localhost\"\r\n"
                                               "ShowHex=01")
                                 << QStringList{u"23460"_s, u"23460"_s, u"localhost"_s} << true;
    // 2147483648 is one more than a signed 32-bit integer holds, so it falls back to the default
    // port just as abc does. A host key that is present but empty stays empty instead of taking
    // the default.
    QTest::newRow("unusable values, empty host")
        << QByteArray("[RemoteSocket]\nLocalPort=abc\nRemotePort=2147483648\nRemoteHost=\n"
                      "ShowHex=yes\n")
        << QStringList{u"23460"_s, u"23460"_s, QString()} << true;
    // The length is given because the data begins with a zero byte, where a plain C string would
    // end.
    QTest::newRow("junk") << QByteArray("\x00\xff[[\n=\n[RemoteSocket\x01]\n", 17)
                          << QStringList{u"23460"_s, u"23460"_s, u"forward.example"_s} << true;
}

void tst_Window::loadSettings() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, fields);
    QFETCH(bool, hex);
    WindowFixture fixture(file);
    MainWindow& form = fixture.form();
    QCOMPARE(QStringList({form.localPortField->text(), form.remotePortField->text(),
                          form.serverField->text()}),
             fields);
    QCOMPARE(form.hexCheckBox->isChecked(), hex);
    // Loading must leave the file byte for byte as it was, even when its values were unusable or
    // written in another style.
    QCOMPARE(fixture.settingsBytes(), file);
}

void tst_Window::appendedLinesFollowTypedText() {
    QTemporaryDir folder;
    MainWindow form(folder.filePath(QStringLiteral("Brivane.ini")));
    LogPane& pane = *form.devicePane;
    // Typing goes in at the caret, while appendLine adds at the end and must leave the caret
    // alone. So "more" lands right after "typed ", ahead of the pane's own first line.
    pane.moveCursor(QTextCursor::Start);
    QTest::keyClicks(&pane, QStringLiteral("typed "));
    pane.appendLine(QStringLiteral("first\r\nsecond"));
    QTest::keyClicks(&pane, QStringLiteral("more"));
    pane.appendLine(QStringLiteral("third"));
    QCOMPARE(pane.lines(),
             QStringList({QStringLiteral("typed moremmDebug"), QStringLiteral("first"),
                          QStringLiteral("second"), QStringLiteral("third")}));
}

void tst_Window::paneKeepsNewestLinesWithinBound() {
    // The service never starts here: no line of its own comes between the test's lines.
    WindowFixture fixture(LoopbackSettings(0, 1));
    // Stopped through call because the timer belongs to the core; left running, it could start the
    // service and add lines to the pane.
    fixture.form().relay().call([](RelayCore& core) { core.supervisionTimer().stop(); });
    LogPane& pane = *fixture.form().cloudPane;
    // With the nine-character prefix a line has 65526 + 9 = 65535 characters, and its line break
    // makes that 64 KiB.
    const QString filler(64 * 1024 - 10, QLatin1Char('x'));
    // Enough lines for about three times the bound, so the pane has to drop old ones more than
    // once or in bulk.
    const auto lineCount = static_cast<int>(3 * LogPane::kMaxChars / filler.size());
    for (int line = 0; line < lineCount; ++line) {
        pane.appendLine(QStringLiteral("%1 ").arg(line, 8) + filler);
        if (line % 16 == 0)
            QCoreApplication::processEvents();
    }
    const QStringList lines = pane.lines();
    QVERIFY(pane.document()->characterCount() <= LogPane::kMaxChars);
    // Trimming may not go too far either: at least half the bound stays filled.
    QVERIFY(pane.document()->characterCount() >= LogPane::kMaxChars / 2);
    QVERIFY(lines.constLast().startsWith(QStringLiteral("%1 ").arg(lineCount - 1, 8)));
    // The pane's own first line gets no special treatment and leaves with the oldest lines.
    QVERIFY(!lines.constFirst().startsWith(QStringLiteral("SendDebug")));
    // Only whole lines leave: every line left is complete.
    for (const QString& line : lines)
        QCOMPARE(line.size(), filler.size() + 9);
}

void tst_Window::messageWithFullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << QStringLiteral("'abc' is not a valid integer value")
                            << QStringLiteral("'abc' is not a valid integer value.");
    // A stop is added only when the last character sorts after '.' (0x2E). The quote is 0x27, so
    // nothing is added, and the same holds for '!' (0x21) and ')' (0x29), while the 'e' of "value"
    // (0x65) gets one.
    QTest::newRow("quote sorts before the stop")
        << QStringLiteral("on API 'bind'") << QStringLiteral("on API 'bind'");
    QTest::newRow("full stop") << QStringLiteral("done.") << QStringLiteral("done.");
    QTest::newRow("exclamation mark") << QStringLiteral("stop!") << QStringLiteral("stop!");
    QTest::newRow("closing bracket") << QStringLiteral("(10061)") << QStringLiteral("(10061)");
    // An empty message has no last character to judge and stays empty.
    QTest::newRow("empty") << QString() << QString();
}

void tst_Window::messageWithFullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(MessageWithFullStop(message), shown);
}

// Widgets need a QApplication, which this main creates before the slots run.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
