#include "BuiltPaths.h"
#include "DeadlineWait.h"
#include "LoopbackPeers.h"
#include "ProgramEnvironment.h"
#include "Xdotool.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The X window id of the program's visible window whose name matches; empty before it shows.
QString windowId(qint64 pid, const QString& namePattern) {
    return Xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                    QString::number(pid), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    namePattern})
        .section(QLatin1Char('\n'), 0, 0);
}

QString mainWindowId(qint64 pid) {
    return windowId(pid, QStringLiteral("^TCP设备测试连接器"));
}

// A window's place and size on the screen, as the X server has them.
QRect windowGeometry(const QString& id) {
    QRect geometry;
    const QStringList lines =
        Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
            .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString name = line.section(QLatin1Char('='), 0, 0);
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (name == QStringLiteral("X"))
            geometry.moveLeft(value);
        else if (name == QStringLiteral("Y"))
            geometry.moveTop(value);
        else if (name == QStringLiteral("WIDTH"))
            geometry.setWidth(value);
        else if (name == QStringLiteral("HEIGHT"))
            geometry.setHeight(value);
    }
    return geometry;
}

// A copy of the built program in a folder of its own, under a name of its own so that no other
// copy running here can refuse it, with the given settings file.
QString placeProgram(const QTemporaryDir& folder, const QString& name, const QByteArray& settings) {
    QString executable = folder.filePath(name);
    if (!QFile::copy(BuiltPaths::relayExecutable(), executable))
        return {};
    QFile file(folder.filePath(QStringLiteral("Brivane.ini")));
    if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
        return {};
    return executable;
}

// The name of the program's main window as the X server has it; empty before it shows.
QString windowName(qint64 pid) {
    const QString id = mainWindowId(pid);
    return id.isEmpty() ? id : Xdotool({QStringLiteral("getwindowname"), id});
}

} // namespace

// The built program, started for real under an X server, from a folder of its own.
class tst_Program : public QObject {
    Q_OBJECT

private slots:
    void startsWithItsSettingsAndSavesThemAtTheFirstStart();
    void runCommandWithoutDisplaySaysSo();
    void connectionsWindowOpensFromItsButton();
};

void tst_Program::startsWithItsSettingsAndSavesThemAtTheFirstStart() {
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs under xvfb-run");
    QTemporaryDir folder;
    // A name of its own, so that no other copy of the program running here can refuse it.
    const QString executable = folder.filePath(QStringLiteral("relay-startup-test"));
    QVERIFY(QFile::copy(BuiltPaths::relayExecutable(), executable));
    const quint16 localPort = FreeLoopbackPort();
    const quint16 remotePort = FreeLoopbackPort();
    QFile settings(folder.filePath(QStringLiteral("Brivane.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("; kept\n[RemoteSocket]\nLocalPort=$%1\nRemotePort=0%2\n"
                                  "RemoteHost=127.0.0.1\nShowHex=0\n")
                       .arg(localPort, 0, 16)
                       .arg(remotePort)
                       .toUtf8());
    settings.close();

    QProcess program;
    program.setProcessEnvironment(X11ProgramEnvironment());
    program.setWorkingDirectory(QDir::tempPath());
    program.start(executable, {});
    QVERIFY(program.waitForStarted());
    COMPARE_BY_DEADLINE(windowName(program.processId()), QStringLiteral("TCP设备测试连接器"),
                        20000);
    // The first tick starts the service with the loaded values and saves them.
    COMPARE_BY_DEADLINE(windowName(program.processId()),
                        QStringLiteral("TCP设备测试连接器 %1").arg(localPort), 20000);
    DeviceClient device(localPort);
    QVERIFY(device.waitConnected());
    // A picture of the running window, kept beside the tests for whoever reviews the layout.
    QTest::qWait(500);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        mainWindowId(program.processId()).toULongLong());
    QVERIFY(shot.save(BuiltPaths::buildFolder() + QStringLiteral("/tcp-device-relay-window.png")));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(),
             QStringLiteral("; kept\n[RemoteSocket]\nLocalPort=%1\nRemotePort=%2\n"
                            "RemoteHost=127.0.0.1\nShowHex=0\n")
                 .arg(localPort)
                 .arg(remotePort)
                 .toUtf8());
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
}

void tst_Program::runCommandWithoutDisplaySaysSo() {
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral("bash"),
                  {BuiltPaths::sourceFolder() + QStringLiteral("/scripts/run.sh")});
    QVERIFY(command.waitForFinished(10000));
    QVERIFY(command.exitCode() != 0);
    const QStringList said =
        QString::fromUtf8(command.readAllStandardError()).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(said.size(), 1);
    QVERIFY(said.constFirst().contains(QStringLiteral("display")));
}

// The tool strip's button opens the connections window where the settings file placed it; a
// message typed there reaches the device; a picture of both windows is kept for review.
void tst_Program::connectionsWindowOpensFromItsButton() {
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs under xvfb-run");
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    const QRect placed(300, 660, 1300, 400);
    QTemporaryDir folder;
    const QString executable = placeProgram(
        folder, QStringLiteral("relay-connections-test"),
        QStringLiteral("[RemoteSocket]\nLocalPort=%1\nRemotePort=%2\nRemoteHost=127.0.0.1\n"
                       "ShowHex=1\n[ConnectionsWindow]\nLeft=%3\nTop=%4\nWidth=%5\nHeight=%6\n")
            .arg(localPort)
            .arg(server.port())
            .arg(placed.x())
            .arg(placed.y())
            .arg(placed.width())
            .arg(placed.height())
            .toUtf8());
    QVERIFY(!executable.isEmpty());

    QProcess program;
    program.setProcessEnvironment(X11ProgramEnvironment());
    program.setWorkingDirectory(QDir::tempPath());
    program.start(executable, {});
    QVERIFY(program.waitForStarted());
    const qint64 pid = program.processId();
    COMPARE_BY_DEADLINE(windowName(pid), QStringLiteral("TCP设备测试连接器 %1").arg(localPort),
                        20000);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, 20000);
    DeviceClient first(localPort);
    DeviceClient second(localPort);
    QVERIFY(first.waitConnected() && second.waitConnected());
    first.send("status?");
    second.send(QByteArray("\x01\x02\x03", 3));
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 10, 10000);
    server.connection(0)->write("ok");
    QTRY_COMPARE_WITH_TIMEOUT(first.received, QByteArray("ok"), 10000);
    {
        DeviceClient brief(localPort);
        QVERIFY(brief.waitConnected());
        brief.send("bye");
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 13, 10000);
        brief.socket().disconnectFromHost();
    }

    const QString mainId = mainWindowId(pid);
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), mainId,
             QStringLiteral("1164"), QStringLiteral("19"), QStringLiteral("click"),
             QStringLiteral("1")});
    QString connectionsId;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(connectionsId = windowId(pid, QStringLiteral("^连接列表$"))).isEmpty(), 10000);
    QCOMPARE(windowGeometry(connectionsId), placed);

    // The message line has the focus: typed text and Enter go to the device that gets replies.
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), connectionsId});
    Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
             QStringLiteral("ping\\r\\n")});
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QTRY_COMPARE_WITH_TIMEOUT(first.received, QByteArray("okping\r\n"), 10000);

    // The table refreshes a few times a second; let it show the last block before the picture.
    QTest::qWait(1500);
    const QRect both = windowGeometry(mainId).united(placed);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, both.x(), both.y(),
                                                                      both.width(), both.height());
    QVERIFY(
        shot.save(BuiltPaths::buildFolder() + QStringLiteral("/tcp-device-relay-connections.png")));
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
}

QTEST_MAIN(tst_Program)
#include "tst_program.moc"
