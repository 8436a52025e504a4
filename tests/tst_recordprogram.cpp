/*
 * Runs the built relay program as a child process between a device and a server that live in the
 * test process, then checks the text log and packet capture it leaves behind. The server has to
 * listen first, because its port goes into the settings file that ProgramCopy writes before the
 * program starts. exchange() collects the bytes sent, and these are the reference for what the
 * server received and for what the record holds. Programs are started directly or through a
 * wrapper command, and end by a signal sent to their process id.
 */
#include "BuiltPaths.h"
#include "DeadlineWait.h"
#include "LoopbackPeers.h"
#include "RecordReaders.h"
#include "TestFiles.h"
#include "Xdotool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds the wait for a first connection, which includes the program's whole start. The waits on a
// program already running use the shorter kWaitMs.
constexpr int kStartMs = 30000;
constexpr int kWaitMs = 15000;
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = kKiB * 1024;

// Gives full paths in name order, so at(0) is the first by name. A folder that does not exist
// gives an empty list, and a null suffix matches every name, which is how the tests list logs and
// captures together.
QStringList filesIn(const QString& folder, const QString& suffix) {
    QStringList files;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        if (name.endsWith(suffix))
            files.append(folder + QLatin1Char('/') + name);
    return files;
}

// The size of the folder's one text log on disk, 0 while there is none.
qint64 logSizeIn(const QString& folder) {
    // Two or more logs also count as 0, so a wait on this size can only succeed while the
    // recording is in a single log. The size is read afresh at each call, which lets a test poll
    // it.
    const QStringList logs = filesIn(folder, QStringLiteral(".log"));
    return logs.size() == 1 ? QFileInfo(logs.at(0)).size() : 0;
}

QStringList headingsOf(const QByteArray& log) {
    QStringList headings;
    for (const LoggedRecord& record : ReadTextLog(log))
        headings.append(record.heading);
    return headings;
}

// The bytes the text log's dumps give for the blocks a device sent.
QByteArray loggedFrom(const QByteArray& log, quint16 devicePort) {
    const QString from = QStringLiteral("from device #");
    const QString end = QStringLiteral(" 127.0.0.1:%1 -> ").arg(devicePort);
    QByteArray bytes;
    // Joins the dumps in log order, so the result can be compared directly with the bytes sent,
    // however the program split them into records.
    for (const LoggedRecord& record : ReadTextLog(log))
        if (record.heading.startsWith(from) && record.heading.contains(end))
            bytes += record.bytes;
    return bytes;
}

// The program's windows captioned with its title: the main window, and the error box.
int captionedWindows(qint64 pid) {
    // With --all a window must meet every condition: this process, visible, and a caption
    // beginning with the title. The pid must therefore be the program's own, not that of a wrapper
    // still running around it.
    const QString ids =
        Xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                 QString::number(pid), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QStringLiteral("^TCP设备测试连接器")});
    // Splitting an empty string still gives one empty element, so no match has to be answered as 0
    // before counting lines.
    return ids.isEmpty() ? 0 : int(ids.split(QLatin1Char('\n')).size());
}

// A copy of the program in a folder, with a settings file aiming it at a server stand-in on
// loopback and recording into a folder.
class ProgramCopy final {
public:
    // The settings file is complete before start() can run, and the recording text is appended as
    // it stands, so it has to bring its own section heading. The server must already be listening,
    // or its port is not yet known.
    ProgramCopy(const QString& folder, const QString& name, quint16 serverPort,
                const QByteArray& recording)
        : m_executable(folder + QLatin1Char('/') + name), m_localPort(FreeLoopbackPort()) {
        QDir().mkpath(folder);
        QFile::copy(BuiltPaths::relayExecutable(), m_executable);
        WriteFileBytes(folder + QStringLiteral("/Brivane.ini"),
                       QStringLiteral("[RemoteSocket]\nLocalPort=%1\nRemotePort=%2\n"
                                      "RemoteHost=127.0.0.1\nShowHex=1\n")
                               .arg(m_localPort)
                               .arg(serverPort)
                               .toUtf8() +
                           recording);
    }
    ~ProgramCopy() {
        // A test that fails early returns from the middle of its function, and this is what ends
        // its program then. In the tests the copy is declared after its server and temporary
        // folder, so it is destroyed, and the program gone, before they are.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    const QString& executable() const { return m_executable; }
    quint16 localPort() const { return m_localPort; }
    QProcess& process() { return m_process; }
    // Still the program's id when start() was given a wrapper, because setpriv, unshare and the
    // shell's exec replace themselves with the next command instead of starting a child.
    qint64 pid() const { return m_process.processId(); }

    // Starts the program, or the command line given, which ends by running it.
    bool start(const QString& program = {}, const QStringList& arguments = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        m_process.setProcessEnvironment(environment);
        // Differs from the executable's folder, so a records folder found beside the executable
        // cannot have come from the working directory.
        m_process.setWorkingDirectory(QDir::tempPath());
        m_process.start(program.isEmpty() ? m_executable : program, arguments);
        return m_process.waitForStarted();
    }

    // A device connected once the program's first start has opened its listener.
    std::unique_ptr<DeviceClient> connectDevice() {
        std::unique_ptr<DeviceClient> device;
        // Tries again with a new client until one connects, since attempts made before the
        // listener is open are refused. Each new client replaces and destroys the one that failed.
        // Gives null after kStartMs, which callers check before using the device.
        const bool connected = QTest::qWaitFor(
            [&] {
                // A program that has ended will not open its listener, so no connection is tried;
                // the wait still runs to its time limit.
                if (m_process.state() == QProcess::NotRunning)
                    return false;
                device = std::make_unique<DeviceClient>(m_localPort);
                return device->waitConnected();
            },
            kStartMs);
        return connected ? std::move(device) : nullptr;
    }

    // Call it only while the program runs: the process id is 0 afterwards, and kill() with 0
    // signals the caller's own process group. True means only that the process ended in time, so
    // how it ended is for the caller to check through exitStatus() and exitCode().
    bool endWith(int signalNumber) {
        ::kill(static_cast<pid_t>(pid()), signalNumber);
        return m_process.waitForFinished(kWaitMs);
    }

private:
    QString m_executable;
    quint16 m_localPort;
    QProcess m_process;
};

// What is passed in more lands in the same [Recording] section, so it must be whole lines of
// key=value, each with its newline.
QByteArray recordingInto(const QString& folder, const QByteArray& more = {}) {
    return "[Recording]\nEnabled=1\nFolder=" + folder.toUtf8() + '\n' + more;
}

// Sends blocks from the device, adding them to sent; whether the server got everything sent.
bool exchange(DeviceClient& device, ServerStandIn& server, int blocks, int size, QByteArray& sent) {
    // Each block is one byte longer than the one before, so sizes vary: 50 blocks from 20000 run
    // up to 20049 bytes, 1,001,225 in all.
    for (int block = 0; block < blocks; ++block) {
        const QByteArray bytes = RandomBytes(size + block);
        device.send(bytes);
        sent += bytes;
    }
    // Compares with everything the server has received so far, so later calls on the same
    // connection must pass the same sent array, as the full disk test does. Success shows that the
    // bytes were relayed, not that they are already in the record.
    return QTest::qWaitFor([&] { return server.received() == sent; }, kWaitMs);
}

} // namespace

// The whole program recording: ended by a signal or killed, two copies in one folder, a full
// disk, the default folder. Each program is a copy of the built executable in a folder of its
// own, on an X server of the test's own (xvfb-run).
class tst_RecordProgram : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void endingSignalCompletesTheFiles_data();
    void endingSignalCompletesTheFiles();
    void killedWhileWritingLeavesFilesThatRead();
    void copiesOfOtherNamesShareOneFolder();
    void copiesOfOneNameShareOneFolder();
    void fullDiskStopsRecordingWhileRelayingGoesOn();
    void defaultFolderBesideTheExecutable();
};

void tst_RecordProgram::initTestCase() {
    // A failure here makes Qt Test skip all the test functions, so a run without a display stops
    // at once instead of waiting for programs that cannot open a window.
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs under xvfb-run");
}

// Qt Test pairs this with the test function by its _data suffix and runs that function once per
// row.
void tst_RecordProgram::endingSignalCompletesTheFiles_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_RecordProgram::endingSignalCompletesTheFiles() {
    QFETCH(int, signalNumber);
    const QTemporaryDir folder;
    const QString records = folder.filePath(QStringLiteral("records"));
    ServerStandIn server;
    QVERIFY(server.listen());
    ProgramCopy program(folder.filePath(QStringLiteral("program")), QStringLiteral("relay-ending"),
                        server.port(), recordingInto(records));
    QVERIFY(program.start());
    const std::unique_ptr<DeviceClient> device = program.connectDevice();
    QVERIFY(device);
    QByteArray sent;
    QVERIFY(exchange(*device, server, 50, 20000, sent));

    QVERIFY(program.endWith(signalNumber));
    // A signal left to its default action would be reported as CrashExit, so this tells an orderly
    // shutdown from the process simply being terminated.
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);
    const QStringList logs = filesIn(records, QStringLiteral(".log"));
    QCOMPARE(logs.size(), 1);
    const QByteArray log = FileBytes(logs.at(0));
    QVERIFY(log.endsWith(" recording stopped\n"));
    bool wellFormed = false;
    ReadTextLog(log, &wellFormed);
    QVERIFY(wellFormed);
    // Equality, not just a matching beginning: whatever the writer still had queued when the
    // signal came must be written before the program exits.
    QVERIFY(loggedFrom(log, device->localPort()) == sent);
    // The log checks come first so that they still count where tshark is not installed; only the
    // capture checks are skipped.
    if (!TsharkAvailable())
        QSKIP("tshark is not installed: the capture is not read back");
    const QStringList captures = filesIn(records, QStringLiteral(".pcapng"));
    QVERIFY(CapturesReadWhole(captures));
    const QString deviceEnd = QStringLiteral("127.0.0.1:%1").arg(device->localPort());
    // The result is looked up by the sending end, so this takes the device's direction of the
    // connection. An end that is not found gives an empty array, which differs from sent.
    QVERIFY(FollowTcp(captures.at(0), deviceEnd,
                      QStringLiteral("127.0.0.1:%1").arg(program.localPort()))
                .value(deviceEnd) == sent);
    QCOMPARE(CaptureComments(captures.at(0)).constLast(), QStringLiteral("recording stopped"));
}

void tst_RecordProgram::killedWhileWritingLeavesFilesThatRead() {
    const QTemporaryDir folder;
    const QString records = folder.filePath(QStringLiteral("records"));
    ServerStandIn server;
    QVERIFY(server.listen());
    ProgramCopy program(folder.filePath(QStringLiteral("program")), QStringLiteral("relay-killed"),
                        server.port(), recordingInto(records));
    QVERIFY(program.start());
    const std::unique_ptr<DeviceClient> device = program.connectDevice();
    QVERIFY(device);
    QByteArray sent;
    // Killed in the middle of a flood, while the writer is busy. The record trails the relay by
    // what its writer has yet to write, far more on a busy machine: the kill waits until a few
    // MiB of the log, about five bytes for each byte relayed, are on disk.
    for (int block = 0; block < 400; ++block) {
        const QByteArray bytes = RandomBytes(30000 + block);
        device->send(bytes);
        sent += bytes;
        // By now 301 blocks, 9,075,150 bytes, have been handed over, enough to reach both limits.
        // The 99 blocks that follow, about 3 MB, go out after the waits so that the kill meets a
        // program with work in hand.
        if (block == 300) {
            QTRY_VERIFY_WITH_TIMEOUT(server.received().size() > 4 * kMiB, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(logSizeIn(records) > 8 * kMiB, kWaitMs);
        }
    }
    ::kill(static_cast<pid_t>(program.pid()), SIGKILL);
    // SIGKILL cannot be caught, so the program has no chance to flush or to close its files, and
    // no closing "recording stopped" is looked for here.
    QVERIFY(program.process().waitForFinished(kWaitMs));

    const QStringList logs = filesIn(records, QStringLiteral(".log"));
    QCOMPARE(logs.size(), 1);
    bool wellFormed = false;
    const QByteArray log = FileBytes(logs.at(0));
    ReadTextLog(log, &wellFormed);
    QVERIFY(wellFormed);
    // Every whole record is there, each byte as it was sent.
    const QByteArray logged = loggedFrom(log, device->localPort());
    // At about five log bytes for each relayed byte, the 8 MiB waited for stand for some 1.6 MiB
    // of data, which leaves room above this bound. Without it an empty log would pass the next
    // check, as every array starts with an empty one.
    QVERIFY2(logged.size() > kMiB, qPrintable(QString::number(logged.size())));
    // Only a beginning is asked for, because blocks relayed but not yet written are lost with the
    // process. A gap or a changed byte inside the logged part still fails.
    QVERIFY(sent.startsWith(logged));
    if (!TsharkAvailable())
        QSKIP("tshark is not installed: the capture is not read back");
    const QString capture = filesIn(records, QStringLiteral(".pcapng")).at(0);
    const QString deviceEnd = QStringLiteral("127.0.0.1:%1").arg(device->localPort());
    const QByteArray captured =
        FollowTcp(capture, deviceEnd, QStringLiteral("127.0.0.1:%1").arg(program.localPort()))
            .value(deviceEnd);
    QVERIFY2(captured.size() > kMiB, qPrintable(QString::number(captured.size())));
    QVERIFY(sent.startsWith(captured));
}

// Each copy keeps to its own files, also when its bound deletes old ones.
void tst_RecordProgram::copiesOfOtherNamesShareOneFolder() {
    const QTemporaryDir folder;
    const QString records = folder.filePath(QStringLiteral("records"));
    ServerStandIn firstServer;
    ServerStandIn secondServer;
    QVERIFY(firstServer.listen() && secondServer.listen());
    // The bounds are small enough for the first copy to exceed: its 60 blocks make 1,801,770
    // bytes, about 9 MB as log text, against 2 MiB in total. The second copy's 5,010 bytes stay
    // far below a single file's bound.
    const QByteArray bounded = recordingInto(records, "MaxFileMiB=1\nMaxTotalMiB=2\n");
    ProgramCopy first(folder.filePath(QStringLiteral("first")), QStringLiteral("relay-a"),
                      firstServer.port(), bounded);
    ProgramCopy second(folder.filePath(QStringLiteral("second")), QStringLiteral("relay-b"),
                       secondServer.port(), bounded);
    QVERIFY(first.start() && second.start());
    const std::unique_ptr<DeviceClient> firstDevice = first.connectDevice();
    const std::unique_ptr<DeviceClient> secondDevice = second.connectDevice();
    QVERIFY(firstDevice && secondDevice);
    QByteArray sentToFirst;
    QByteArray sentToSecond;
    // The first copy does its pruning while the second is running, and the second's files lie in
    // the same folder throughout.
    QVERIFY(exchange(*firstDevice, firstServer, 60, 30000, sentToFirst));
    QVERIFY(exchange(*secondDevice, secondServer, 5, 1000, sentToSecond));
    QVERIFY(first.endWith(SIGTERM) && second.endWith(SIGTERM));

    qint64 firstBytes = 0;
    QByteArray secondLog;
    // Logs and captures are added up together, as the total bound is checked against both kinds of
    // file.
    for (const QString& file : filesIn(records, QString())) {
        if (file.contains(QStringLiteral("/relay-a-")))
            firstBytes += QFileInfo(file).size();
        else if (file.endsWith(QStringLiteral(".log")))
            secondLog = FileBytes(file);
    }
    QVERIFY2(firstBytes <= 2 * kMiB, qPrintable(QString::number(firstBytes)));
    // All logs less those of relay-a must leave exactly one, the log whose content is checked
    // next.
    QCOMPARE(filesIn(records, QStringLiteral(".log")).size() -
                 filesIn(records, QStringLiteral(".log"))
                     .filter(QRegularExpression(QStringLiteral("/relay-a-")))
                     .size(),
             1);
    QCOMPARE(headingsOf(secondLog).constFirst(), QStringLiteral("recording started by relay-b"));
    QVERIFY(secondLog.endsWith(" recording stopped\n"));
    // The second copy's log must be complete, so a deletion by the first copy would show here as
    // well as in the count.
    QVERIFY(loggedFrom(secondLog, secondDevice->localPort()) == sentToSecond);
}

// Two users run a copy of the same name into one folder at once: the names differ by a
// sequence number, and neither copy deletes a file the other writes.
void tst_RecordProgram::copiesOfOneNameShareOneFolder() {
    // Only root can switch to another user id, and setpriv does it without leaving a parent
    // process between the test and the program.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to run the second copy as another user");
    QTemporaryDir folder;
    // QTemporaryDir makes a folder only its owner can enter. The other user needs read and execute
    // rights on it to reach its copy and the records folder.
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
    const QString records = folder.filePath(QStringLiteral("records"));
    // The mode is set separately because the umask cuts down what mkpath() gives. The sticky bit
    // does not bind root, so it is not what keeps the root copy from deleting the other user's
    // files.
    QVERIFY(QDir().mkpath(records));
    // Shared like /tmp: everyone writes, nobody deletes another's files.
    QVERIFY(::chmod(QFile::encodeName(records).constData(), 01777) == 0);
    ServerStandIn rootServer;
    ServerStandIn otherServer;
    QVERIFY(rootServer.listen() && otherServer.listen());
    const QByteArray bounded = recordingInto(records, "MaxFileMiB=1\nMaxTotalMiB=2\n");
    ProgramCopy rootCopy(folder.filePath(QStringLiteral("root")), QStringLiteral("relay-same"),
                         rootServer.port(), bounded);
    ProgramCopy otherCopy(folder.filePath(QStringLiteral("other")), QStringLiteral("relay-same"),
                          otherServer.port(), bounded);
    // The offscreen platform spares the second user from needing access to the X server. The home
    // and runtime directories inherited from the test belong to the user running it, so one is
    // redirected and the other dropped.
    QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    offscreen.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("other")));
    offscreen.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QVERIFY(otherCopy.start(QStringLiteral("setpriv"),
                            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups"), otherCopy.executable()},
                            offscreen));
    QVERIFY(rootCopy.start());
    const std::unique_ptr<DeviceClient> otherDevice = otherCopy.connectDevice();
    const std::unique_ptr<DeviceClient> rootDevice = rootCopy.connectDevice();
    QVERIFY(otherDevice && rootDevice);
    QByteArray sentToOther;
    QByteArray sentToRoot;
    QVERIFY(exchange(*otherDevice, otherServer, 5, 1000, sentToOther));
    const quint16 otherDevicePort = otherDevice->localPort();
    // Ended before the root copy's flood, so that its files are closed, and no longer protected by
    // being in use, when the pruning happens.
    QVERIFY(otherCopy.endWith(SIGTERM));
    // Enough for the root copy to start new files and prune its oldest several times, while
    // the other copy's older files are no longer in use.
    QVERIFY(exchange(*rootDevice, rootServer, 60, 30000, sentToRoot));
    QVERIFY(rootCopy.endWith(SIGTERM));

    QByteArray otherLog;
    QStringList stems;
    for (const QString& log : filesIn(records, QStringLiteral(".log"))) {
        stems.append(QFileInfo(log).completeBaseName());
        // The owner id tells the two copies' logs apart, since their names begin alike. If the
        // other user's log were gone, otherLog would stay empty and the comparison with the 5,010
        // bytes sent would fail.
        if (QFileInfo(log).ownerId() == 65534)
            otherLog = FileBytes(log);
    }
    QCOMPARE(stems.removeDuplicates(), 0);
    QVERIFY(loggedFrom(otherLog, otherDevicePort) == sentToOther);
    QVERIFY(otherLog.endsWith(" recording stopped\n"));
}

void tst_RecordProgram::fullDiskStopsRecordingWhileRelayingGoesOn() {
    const QTemporaryDir folder;
    const QString records = folder.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkpath(records));
    // Tries the same kind of mount first, so that a machine that does not allow it skips the test
    // instead of failing it. The mount disappears with the probe's own namespace. With sh -c, the
    // first argument after the script becomes $0, here the records folder.
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\""), records});
    if (!probe.waitForFinished(kWaitMs) || probe.exitCode() != 0)
        QSKIP("no private mount namespace with a small tmpfs here (needs root and unshare)");
    ServerStandIn server;
    QVERIFY(server.listen());
    ProgramCopy program(folder.filePath(QStringLiteral("program")), QStringLiteral("relay-full"),
                        server.port(), recordingInto(records));
    // The program alone sees a 512 KiB file system where the records go.
    QVERIFY(program.start(QStringLiteral("unshare"),
                          {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("mount -t tmpfs -o size=512k tmpfs \"$0\" && "
                                          "exec \"$1\""),
                           records, program.executable()}));
    const std::unique_ptr<DeviceClient> device = program.connectDevice();
    QVERIFY(device);
    // The baseline: the main window alone, before anything has been relayed that could fill the
    // disk.
    QCOMPARE(captionedWindows(program.pid()), 1);
    QByteArray sent;
    // Sends 2,004,950 bytes, several times what the 512 KiB file system can hold even before the
    // log's expansion, and all of it must still reach the server.
    QVERIFY(exchange(*device, server, 100, 20000, sent));
    // One error box beside the main window.
    COMPARE_BY_DEADLINE(captionedWindows(program.pid()), 2, kWaitMs);
    // The mount is visible only in the program's namespace, and /proc/<pid>/root looks through the
    // program's eyes: for pid 123 and /tmp/x/records it is /proc/123/root/tmp/x/records. The path
    // goes away with the process, so the log is examined before the program is ended.
    const QString inside = QStringLiteral("/proc/%1/root%2").arg(program.pid()).arg(records);
    const QStringList logs = filesIn(inside, QStringLiteral(".log"));
    QCOMPARE(logs.size(), 1);
    QVERIFY(QFileInfo(logs.at(0)).size() < 512 * kKiB);
    // The relay goes on.
    QVERIFY(exchange(*device, server, 10, 1000, sent));
    // Gives a second error box time to appear. The count must still be 2 afterwards, so data
    // relayed after the failure may not raise another one.
    QTest::qWait(500);
    QCOMPARE(captionedWindows(program.pid()), 2);
    // The error box is still open at this point, and the signal must end the program in order all
    // the same.
    QVERIFY(program.endWith(SIGTERM));
    QCOMPARE(program.process().exitCode(), 0);
    // Nothing reached the folder outside the program's namespace.
    QVERIFY(filesIn(records, QString()).isEmpty());
}

void tst_RecordProgram::defaultFolderBesideTheExecutable() {
    const QTemporaryDir folder;
    ServerStandIn server;
    QVERIFY(server.listen());
    // No Folder key is given, and the executable lies directly in the temporary folder, so the
    // default is expected at records inside it. No data is sent: starting the program and
    // connecting a device must be enough to create the log.
    ProgramCopy program(folder.path(), QStringLiteral("relay-default"), server.port(),
                        "[Recording]\nEnabled=1\n");
    QVERIFY(program.start());
    const std::unique_ptr<DeviceClient> device = program.connectDevice();
    QVERIFY(device);
    QVERIFY(program.endWith(SIGTERM));
    const QStringList logs =
        filesIn(folder.filePath(QStringLiteral("records")), QStringLiteral(".log"));
    QCOMPARE(logs.size(), 1);
    QVERIFY(QFileInfo(logs.at(0)).fileName().startsWith(QStringLiteral("relay-default-")));
}

// Creates the application object whose event loop the waits run, and the device and server in this
// process depend on that loop to make progress.
QTEST_MAIN(tst_RecordProgram)
#include "tst_recordprogram.moc"
