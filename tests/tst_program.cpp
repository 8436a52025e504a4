#include "LoopbackPeers.h"
#include "ProgramEnvironment.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs xdotool in a UTF-8 locale, so that its name patterns match Chinese captions.
QString xdotool(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The X window id of the program's main window; empty before it shows.
QString mainWindowId(qint64 pid) {
    return xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                    QString::number(pid), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^TCP设备测试连接器")})
        .section(QLatin1Char('\n'), 0, 0);
}

// The name of the program's main window as the X server has it; empty before it shows.
QString windowName(qint64 pid) {
    const QString id = mainWindowId(pid);
    return id.isEmpty() ? id : xdotool({QStringLiteral("getwindowname"), id});
}

} // namespace

// The built program, started for real under an X server, from a folder of its own.
class tst_Program : public QObject {
    Q_OBJECT

private slots:
    void startsWithItsSettingsAndSavesThemAtTheFirstStart();
    void runCommandWithoutDisplaySaysSo();
};

void tst_Program::startsWithItsSettingsAndSavesThemAtTheFirstStart() {
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs under xvfb-run");
    QTemporaryDir folder;
    // A name of its own, so that no other copy of the program running here can refuse it.
    const QString executable = folder.filePath(QStringLiteral("relay-startup-test"));
    QVERIFY(QFile::copy(QStringLiteral(RELAY_EXECUTABLE), executable));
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
    QTRY_COMPARE_WITH_TIMEOUT(windowName(program.processId()), QStringLiteral("TCP设备测试连接器"),
                              20000);
    // The first tick starts the service with the loaded values and saves them.
    QTRY_COMPARE_WITH_TIMEOUT(windowName(program.processId()),
                              QStringLiteral("TCP设备测试连接器 %1").arg(localPort), 20000);
    DeviceClient device(localPort);
    QVERIFY(device.waitConnected());
    // A picture of the running window, kept beside the tests for whoever reviews the layout.
    QTest::qWait(500);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        mainWindowId(program.processId()).toULongLong());
    QVERIFY(shot.save(QStringLiteral(RELAY_BUILD_DIR "/tcp-device-relay-window.png")));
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
    command.start(QStringLiteral("bash"), {QStringLiteral(RELAY_SOURCE_DIR "/scripts/run.sh")});
    QVERIFY(command.waitForFinished(10000));
    QVERIFY(command.exitCode() != 0);
    const QStringList said =
        QString::fromUtf8(command.readAllStandardError()).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(said.size(), 1);
    QVERIFY(said.constFirst().contains(QStringLiteral("display")));
}

QTEST_MAIN(tst_Program)
#include "tst_program.moc"
