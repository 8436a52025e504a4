#include "BuiltPaths.h"
#include "DeadlineWait.h"
#include "LoopbackPeers.h"
#include "ProgramEnvironment.h"
#include "TestFiles.h"
#include "WindowFixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kWaitMs = 20000;

// The suite's own file name for the program: a relay that anyone else runs in this login session
// under its usual name leaves the suite alone, and the default title still comes from the part
// before the dot.
const QString kSuffix = QStringLiteral(".suite-%1").arg(QCoreApplication::applicationPid());
const QString kProgramName = QStringLiteral("tcp-device-relay") + kSuffix;
const QString kCaption = QStringLiteral("TCP设备测试连接器");
const QString kDefaultTitle = QStringLiteral("Tcp-device-relay");
const QString kRefusal = QStringLiteral("程序 %1 正在运行中, 只能运行一个实例! ").arg(kProgramName);
// A modification time no write by the program can leave behind.
const QDateTime kUntouched = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);

struct Ran {
    bool succeeded = false;
    QByteArray output;
};

// Runs a helper command to its end, bounded; a command that hangs is killed.
Ran run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardOutput()};
}

QString xdotool(const QStringList& arguments) {
    return QString::fromUtf8(run(QStringLiteral("xdotool"), arguments).output).trimmed();
}

bool isMainWindow(const QString& name) {
    return name == kCaption || name.startsWith(kCaption + QLatin1Char(' '));
}

struct Window {
    QString id;
    QString name;
};

// The windows one process shows, as the X server has them. "--all" makes the process a
// condition of the search and not merely an alternative to the name.
QList<Window> visibleWindows(qint64 pid) {
    const QString ids =
        xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                 QString::number(pid), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QString()});
    QList<Window> windows;
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        windows.append({id, xdotool({QStringLiteral("getwindowname"), id})});
    return windows;
}

// Keyboard input goes to the focused window; without a window manager nobody else moves focus.
bool pressKeys(const QString& windowId, const QStringList& keys) {
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId})
               .succeeded &&
           run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys).succeeded;
}

// The text of a message box, copied by the box itself onto the X clipboard: a click puts the
// keyboard focus on the selectable message line (it sits just below the box's top margin and
// spans its middle), then the line is selected whole and copied.
bool copyBoxText(const QString& windowId) {
    const QString geometry =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId});
    const int width =
        geometry.section(QStringLiteral("WIDTH="), 1).section(QLatin1Char('\n'), 0, 0).toInt();
    return width > 0 &&
           run(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QStringLiteral("--window"), windowId,
                QString::number(width / 2), QStringLiteral("20"), QStringLiteral("click"),
                QStringLiteral("1")})
               .succeeded &&
           pressKeys(windowId, {QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
}

// The clipboard as its owner serves it, untrimmed: blanks at either end are part of the check.
QString clipboard() {
    return QString::fromUtf8(
        run(QStringLiteral("xclip"),
            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")})
            .output);
}

// The built program copied under a file name into a folder of its own, with settings aimed at
// 127.0.0.1. Whatever the test's outcome, the process is killed when this goes out of scope.
class RelayCopy {
public:
    explicit RelayCopy(const QString& fileName = kProgramName, quint16 remotePort = 0)
        : m_executable(m_folder.filePath(fileName)), m_localPort(FreeLoopbackPort()) {
        QFile settings(settingsPath());
        m_ready = QFile::copy(BuiltPaths::relayExecutable(), m_executable) &&
                  settings.open(QIODevice::WriteOnly) &&
                  settings.write(LoopbackSettings(
                      m_localPort, remotePort != 0 ? remotePort : FreeLoopbackPort(), false)) > 0;
        m_process.setProcessEnvironment(X11ProgramEnvironment());
        m_process.setWorkingDirectory(QDir::tempPath());
    }
    ~RelayCopy() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }
    RelayCopy(const RelayCopy&) = delete;
    RelayCopy& operator=(const RelayCopy&) = delete;

    bool isReady() const { return m_ready; }
    void start() { m_process.start(m_executable, {}); }
    bool waitStarted() { return m_process.waitForStarted(kWaitMs); }
    QProcess& process() { return m_process; }
    quint16 localPort() const { return m_localPort; }

    QList<Window> windows() const { return visibleWindows(m_process.processId()); }
    // The main window, or a window without id or name while the process shows none.
    Window mainWindow() const {
        for (const Window& window : windows()) {
            if (isMainWindow(window.name))
                return window;
        }
        return {};
    }

    QString settingsPath() const { return m_folder.filePath(QStringLiteral("Brivane.ini")); }
    QByteArray settingsBytes() const { return FileBytes(settingsPath()); }
    // Dates the settings file back, so that any write to it shows, even of the same bytes.
    bool backdateSettings() const {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadWrite) &&
               file.setFileTime(kUntouched, QFileDevice::FileModificationTime);
    }
    bool settingsUntouched() const {
        return QFileInfo(settingsPath()).lastModified().toUTC() == kUntouched;
    }
    QStringList folderEntries() const {
        return QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    QTemporaryDir m_folder;
    QString m_executable;
    quint16 m_localPort;
    QProcess m_process;
    bool m_ready = false;
};

// Starts a copy and waits for its main window. On failure, says what the copy shows instead.
bool startsWithMainWindow(RelayCopy& copy) {
    copy.start();
    if (copy.waitStarted() &&
        QTest::qWaitFor([&copy] { return !copy.mainWindow().id.isEmpty(); }, kWaitMs))
        return true;
    QStringList shown;
    for (const Window& window : copy.windows())
        shown.append(window.name);
    qWarning().noquote() << "no main window; state" << copy.process().state() << "windows" << shown
                         << "standard error" << copy.process().readAllStandardError();
    return false;
}

} // namespace

// Copies of the built program under an X server: one running instance per executable file name.
class tst_Instance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedCopyShowsTheBoxAndLeavesTheFirstRelaying();
    void otherFileNameRunsBeside_data();
    void otherFileNameRunsBeside();
    void closedInstanceReleasesTheName();
    void killedInstanceReleasesTheName();
    void simultaneousStartsLeaveOneInstance();
};

void tst_Instance::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs under xvfb-run");
}

void tst_Instance::refusedCopyShowsTheBoxAndLeavesTheFirstRelaying() {
    ServerStandIn server;
    QVERIFY(server.listen());
    RelayCopy first(kProgramName, server.port());
    QVERIFY(first.isReady());
    QVERIFY(startsWithMainWindow(first));

    // The refused copy has loopback settings of its own too; it must neither read nor write
    // them, so its folder is to stay exactly as it was.
    RelayCopy second;
    QVERIFY(second.isReady());
    const QByteArray settings = second.settingsBytes();
    const QStringList entries = second.folderEntries();
    QVERIFY(second.backdateSettings());
    second.start();
    QVERIFY(second.waitStarted());
    VERIFY_BY_DEADLINE(!second.windows().isEmpty(), kWaitMs);
    const QList<Window> shown = second.windows();
    QCOMPARE(shown.size(), 1);
    const Window& box = shown.constFirst();
    QCOMPARE(box.name, kDefaultTitle);

    QVERIFY(copyBoxText(box.id));
    // The clipboard is served by the box's process: it is read while the box is still open.
    COMPARE_BY_DEADLINE(clipboard(), kRefusal, kWaitMs);
    QCOMPARE(second.windows().size(), 1);
    QVERIFY(pressKeys(box.id, {QStringLiteral("Return")}));
    QVERIFY(second.process().waitForFinished(kWaitMs));
    QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process().exitCode(), 0);
    QCOMPARE(second.folderEntries(), entries);
    QCOMPARE(second.settingsBytes(), settings);
    QVERIFY(second.settingsUntouched());

    // The first instance goes on undisturbed: its first tick starts the relay.
    COMPARE_BY_DEADLINE(first.mainWindow().name,
                        kCaption + QLatin1Char(' ') + QString::number(first.localPort()), kWaitMs);
    DeviceClient device(first.localPort());
    QVERIFY(device.waitConnected());
    device.send("after the refusal");
    COMPARE_BY_DEADLINE(server.received(), QByteArray("after the refusal"), kWaitMs);
}

void tst_Instance::otherFileNameRunsBeside_data() {
    QTest::addColumn<QString>("fileName");
    QTest::newRow("another name") << QStringLiteral("relay-b") + kSuffix;
    QTest::newRow("letter case only") << QStringLiteral("TCP-Device-Relay") + kSuffix;
}

void tst_Instance::otherFileNameRunsBeside() {
    QFETCH(QString, fileName);
    RelayCopy first;
    QVERIFY(first.isReady());
    QVERIFY(startsWithMainWindow(first));
    RelayCopy other(fileName);
    QVERIFY(other.isReady());
    QVERIFY(startsWithMainWindow(other));
    QCOMPARE(other.windows().size(), 1);
    QVERIFY(!first.mainWindow().id.isEmpty());
}

void tst_Instance::closedInstanceReleasesTheName() {
    RelayCopy copy;
    QVERIFY(copy.isReady());
    QVERIFY(startsWithMainWindow(copy));
    // After the first tick, which saves the settings, nothing more is due to be written.
    COMPARE_BY_DEADLINE(copy.mainWindow().name,
                        kCaption + QLatin1Char(' ') + QString::number(copy.localPort()), kWaitMs);
    const QByteArray settings = copy.settingsBytes();
    QVERIFY(copy.backdateSettings());

    QVERIFY(run(BuiltPaths::closeWindowExecutable(), {copy.mainWindow().id}).succeeded);
    QVERIFY(copy.process().waitForFinished(kWaitMs));
    QCOMPARE(copy.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(copy.process().exitCode(), 0);
    QCOMPARE(copy.settingsBytes(), settings);
    QVERIFY(copy.settingsUntouched());

    QVERIFY(startsWithMainWindow(copy));
}

void tst_Instance::killedInstanceReleasesTheName() {
    RelayCopy copy;
    QVERIFY(copy.isReady());
    QVERIFY(startsWithMainWindow(copy));
    copy.process().kill();
    QVERIFY(copy.process().waitForFinished(kWaitMs));
    QCOMPARE(copy.process().exitStatus(), QProcess::CrashExit);

    QVERIFY(startsWithMainWindow(copy));
}

void tst_Instance::simultaneousStartsLeaveOneInstance() {
    RelayCopy left;
    RelayCopy right;
    QVERIFY(left.isReady());
    QVERIFY(right.isReady());
    left.start();
    right.start();
    QVERIFY(left.waitStarted());
    QVERIFY(right.waitStarted());
    // Settled once one copy shows its main window and the other its box; windows that are
    // still being mapped may have no name yet.
    const auto showsBox = [](const RelayCopy& copy) {
        const QList<Window> shown = copy.windows();
        return shown.size() == 1 && shown.constFirst().name == kDefaultTitle;
    };
    const auto showsMainWindow = [](const RelayCopy& copy) {
        return !copy.mainWindow().id.isEmpty();
    };
    VERIFY_BY_DEADLINE((showsMainWindow(left) && showsBox(right)) ||
                           (showsMainWindow(right) && showsBox(left)),
                       kWaitMs);

    const bool leftRuns = showsMainWindow(left);
    RelayCopy& running = leftRuns ? left : right;
    RelayCopy& refused = leftRuns ? right : left;
    QVERIFY(!running.mainWindow().id.isEmpty());
    const QList<Window> shown = refused.windows();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.constFirst().name, kDefaultTitle);
    QVERIFY(pressKeys(shown.constFirst().id, {QStringLiteral("Return")}));
    QVERIFY(refused.process().waitForFinished(kWaitMs));
    QCOMPARE(refused.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(refused.process().exitCode(), 0);
    QCOMPARE(running.process().state(), QProcess::Running);
    QCOMPARE(running.windows().size(), 1);
}

QTEST_GUILESS_MAIN(tst_Instance)
#include "tst_instance.moc"
