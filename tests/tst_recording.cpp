#include "DeadlineWait.h"
#include "FreezableFileSystem.h"
#include "LinkedWindow.h"
#include "LoopbackPeers.h"
#include "RecordReaders.h"
#include "TestFiles.h"
#include "WindowFixture.h"

#include "common/ApplicationTitle.h"
#include "platform/Listener.h"
#include "record/Recorder.h"
#include "record/Recording.h"
#include "ui/CountersLabel.h"
#include "ui/RecordingControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <utility>

namespace {

constexpr int kWaitMs = 10000;
constexpr qint64 kMiB = qint64{1024} * 1024;

QByteArray recordingSection(const QString& folder, const QByteArray& more = {}) {
    return "[Recording]\nEnabled=1\nFolder=" + folder.toUtf8() + '\n' + more;
}

// The recorder's files in the folder, oldest first.
QStringList recordFiles(const QString& folder, const QString& suffix) {
    // Name order stands for age here, so it relies on the part after the dash sorting by time. A
    // folder that does not exist gives an empty list, which lets tests poll before the recorder
    // has created it. The prefix keeps out files of other programs.
    QStringList files;
    const QString base = ExecutableFileName();
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        if (name.startsWith(base + QLatin1Char('-')) && name.endsWith(suffix))
            files.append(folder + QLatin1Char('/') + name);
    return files;
}

QString endOf(quint16 port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// Callers flush the pane first, so that lines still waiting to be shown are counted too.
QStringList linesStartingWith(LogPane& pane, const QString& start) {
    QStringList found;
    for (const QString& line : pane.lines())
        if (line.startsWith(start))
            found.append(line);
    return found;
}

// A window with a server stand-in and a record folder (one of its own unless given), recording
// from its first start.
struct RecordingWindow {
    explicit RecordingWindow(bool enabled = true) : RecordingWindow(enabled, QString()) {}
    explicit RecordingWindow(const QString& folder) : RecordingWindow(true, folder) {}

    QString folderPath() const { return folder; }
    bool start() { return linked.start(); }
    MainWindow& form() { return linked.form(); }
    RecordingControls& recording() { return form().recordingControls(); }
    std::unique_ptr<DeviceClient> connectDevice() { return linked.connectDevice(); }
    // Differs from active(), which is already true when recording is turned on but the service has
    // not started; writing() is still false then. The recorder belongs to the relay's core, so it
    // is asked through onRelay.
    bool writing() {
        return linked.fixture.onRelay(
            [](RelayCore& core) { return core.recording().recorder().writing(); });
    }

    // Turns recording off as the user does and waits until the files are closed.
    bool stopRecording() {
        // Clicks just when the box is checked, since a click on a cleared box would turn recording
        // on. The click also writes Enabled=0 to the settings file.
        if (recording().checkBox()->isChecked())
            recording().checkBox()->click();
        return QTest::qWaitFor([this] { return !writing(); }, 30000);
    }

    // The order of these members matters. The folder's path is taken from the temporary directory
    // and the window's settings from the path; on destruction the window goes first, before the
    // directory that holds its files is deleted.
    QTemporaryDir records;
    QString folder;
    LinkedWindow linked;

private:
    // An empty choice selects a folder inside the temporary directory that is not created here, so
    // a test can see when the recorder makes it. With recording disabled no section is written at
    // all, and the program then uses its default folder, not this one.
    RecordingWindow(bool enabled, const QString& chosenFolder)
        : folder(chosenFolder.isEmpty() ? records.filePath(QStringLiteral("records"))
                                        : chosenFolder),
          linked(true, enabled ? recordingSection(folder) : QByteArray()) {}
};

// Receives the URLs the program asks the desktop to open.
class OpenedUrls final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls its handler by name through the meta-object, so this has to stay a
    // slot that takes a QUrl.
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace

// The recorder in the real window: its controls, its settings section, and the record of real
// traffic on loopback read back with tshark and from the text log.
class tst_Recording : public QObject {
    Q_OBJECT

private slots:
    void controlsRightOfTheExistingOnes();
    void settingsRead_data();
    void settingsRead();
    void enabledInTheFileStartsWithTheService();
    void checkBoxWritesItsKeyOnly();
    void relayTrafficRecordedExactly();
    void failureStopsRecordingWhileRelayingGoesOn();
    void recorderBehindPausesBothSides();
    void hungDiskStopsRecordingAndRelayingResumes();
    void folderChosenAndOpened();
    void folderNamesShownAsTheyAre();
};

void tst_Recording::controlsRightOfTheExistingOnes() {
    RecordingWindow window(false);
    RecordingControls& recording = window.recording();
    QCOMPARE(recording.checkBox()->text(), QStringLiteral("记录"));
    QVERIFY(!recording.checkBox()->isChecked());
    const QList<QWidget*> controls{recording.checkBox(), recording.folderButton(),
                                   recording.openButton()};
    // Each control must begin at or after the end of the one before it. QRect::right() is the last
    // column inside the rectangle, so the next free one is right() + 1.
    int left = 960;
    for (QWidget* control : controls) {
        QCOMPARE(control->parentWidget(), window.form().toolStrip);
        QVERIFY(control->x() >= left);
        QVERIFY(control->geometry().right() < 1110);
        QVERIFY(control->y() >= 7 && control->geometry().bottom() < 33);
        QVERIFY(!control->accessibleName().isEmpty());
        QVERIFY(!control->toolTip().isEmpty());
        left = control->geometry().right() + 1;
    }
    QCOMPARE(recording.checkBox()->pos(), QPoint(960, 8));
    // This window has no recording section, so the tool tip may name the default folder beside the
    // executable, which is also called records.
    QVERIFY(recording.folderButton()->toolTip().contains(window.folderPath()) ||
            recording.folderButton()->toolTip().contains(QStringLiteral("records")));
}

void tst_Recording::settingsRead_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<qint64>("fileMiB");
    QTest::addColumn<qint64>("totalMiB");
    const QString beside = ExecutableDirectory() + QStringLiteral("/records");
    QTest::newRow("no section") << QByteArray() << false << beside << qint64{100} << qint64{2048};
    QTest::newRow("all given")
        << QByteArray("[Recording]\nEnabled=1\nFolder=/srv/rec\nMaxFileMiB=10\nMaxTotalMiB=50\n")
        << true << QStringLiteral("/srv/rec") << qint64{10} << qint64{50};
    // A value that does not parse falls back to its own default: recording off, 100 MiB a file,
    // 2048 MiB in total.
    QTest::newRow("junk") << QByteArray("[recording]\nEnabled=yes\nMaxFileMiB=ten\n"
                                        "MaxTotalMiB=1e3\n")
                          << false << beside << qint64{100} << qint64{2048};
    QTest::newRow("out of range") << QByteArray(
                                         "[Recording]\nEnabled=2\nMaxFileMiB=0\nMaxTotalMiB=-5\n")
                                  << false << beside << qint64{100} << qint64{2048};
    // A terabyte is 1048576 MiB, so 2000000 for one file is refused and the default 100 applies.
    // The total has no such limit: the largest 32-bit integer is taken as it is.
    QTest::newRow("beyond a terabyte a file")
        << QByteArray("[Recording]\nMaxFileMiB=2000000\nMaxTotalMiB=2147483647\n") << false
        << beside << qint64{100} << qint64{2147483647};
    // Blanks around key and value are dropped, $10 and 0x100 are read as hexadecimal 16 and 256,
    // and an empty folder counts as none given.
    QTest::newRow("integer forms and blanks")
        << QByteArray("[Recording]\n Enabled = 1 \nMaxFileMiB=$10\nMaxTotalMiB=0x100\nFolder=\n")
        << true << beside << qint64{16} << qint64{256};
    // A relative folder starts from the executable's directory. The quotes are removed and logs/..
    // cancels out, which leaves rec.
    QTest::newRow("relative folder")
        << QByteArray("[Recording]\nFolder=\"logs/../rec\"\n") << false
        << ExecutableDirectory() + QStringLiteral("/rec") << qint64{100} << qint64{2048};
}

void tst_Recording::settingsRead() {
    QFETCH(QByteArray, section);
    QFETCH(bool, enabled);
    QFETCH(QString, folder);
    QFETCH(qint64, fileMiB);
    QFETCH(qint64, totalMiB);
    WindowFixture fixture(LoopbackSettings(0, 9) + section);
    RecordingControls& recording = fixture.form().recordingControls();
    QCOMPARE(recording.checkBox()->isChecked(), enabled);
    // The service is not started in this test, so active() shows the setting alone while writing()
    // must still be false.
    const auto [active, place] = fixture.onRelay([](RelayCore& core) {
        return std::pair(core.recording().recorder().active(), core.recording().place());
    });
    QCOMPARE(active, enabled);
    QCOMPARE(place.folder, folder);
    QCOMPARE(place.maxFileBytes, fileMiB * kMiB);
    QCOMPARE(place.maxTotalBytes, totalMiB * kMiB);
    QCOMPARE(place.baseName, ExecutableFileName());
    // Nothing is written before the service starts.
    QVERIFY(
        !fixture.onRelay([](RelayCore& core) { return core.recording().recorder().writing(); }));
}

void tst_Recording::enabledInTheFileStartsWithTheService() {
    RecordingWindow window;
    const QByteArray settings = window.linked.fixture.settingsBytes();
    QVERIFY(window.recording().checkBox()->isChecked());
    // Showing the window must not create the folder; that waits for the service to start.
    QVERIFY(!QFileInfo::exists(window.folderPath()));
    QVERIFY(window.start());
    QTRY_COMPARE_WITH_TIMEOUT(recordFiles(window.folderPath(), QStringLiteral(".log")).size(), 1,
                              kWaitMs);
    QVERIFY(window.stopRecording());
    const QList<LoggedRecord> records =
        ReadTextLog(FileBytes(recordFiles(window.folderPath(), QStringLiteral(".log")).at(0)));
    // Two records at the front and one at the end are checked by their text, so four means that
    // something was recorded in between.
    QVERIFY(records.size() >= 4);
    QCOMPARE(records.at(0).heading, QStringLiteral("recording started by ") + ExecutableFileName());
    QCOMPARE(records.at(1).heading,
             QStringLiteral("service started, listening on port %1, server 127.0.0.1:%2")
                 .arg(window.linked.devicePort)
                 .arg(window.linked.server.port()));
    QCOMPARE(records.constLast().heading, QStringLiteral("recording stopped"));
    // The start saved the relay's values, unchanged; turning recording off wrote its key.
    QCOMPARE(window.linked.fixture.settingsBytes(),
             QByteArray(settings).replace("Enabled=1", "Enabled=0"));
}

void tst_Recording::checkBoxWritesItsKeyOnly() {
    RecordingWindow window(false);
    const QByteArray relaySettings = window.linked.fixture.settingsBytes();
    QVERIFY(window.start());
    QCOMPARE(window.linked.fixture.settingsBytes(), relaySettings);
    QVERIFY(!window.writing());

    window.recording().checkBox()->click();
    // No waiting is needed: by the time the click returns, the recorder is writing.
    QVERIFY(window.writing());
    // The section is added with the one key that changed; the default folder and limits are not
    // written out.
    QCOMPARE(window.linked.fixture.settingsBytes(), relaySettings + "[Recording]\nEnabled=1\n");
    QVERIFY(window.stopRecording());
    QCOMPARE(window.linked.fixture.settingsBytes(), relaySettings + "[Recording]\nEnabled=0\n");
    // With no folder set, it went to the default folder beside the executable.
    const QString beside = ExecutableDirectory() + QStringLiteral("/records");
    const QStringList logs = recordFiles(beside, QStringLiteral(".log"));
    QVERIFY(!logs.isEmpty());
    // This folder lies outside the temporary directory and has to be cleaned by hand. rmdir
    // removes it just when it is empty, so anything else in it is kept.
    for (const QString& file : logs + recordFiles(beside, QStringLiteral(".pcapng")))
        QFile::remove(file);
    QDir().rmdir(beside);
}

void tst_Recording::relayTrafficRecordedExactly() {
    RecordingWindow window;
    QVERIFY(window.start());
    const std::unique_ptr<DeviceClient> first = window.connectDevice();
    const std::unique_ptr<DeviceClient> second = window.connectDevice();
    const std::unique_ptr<DeviceClient> resetting = window.connectDevice();
    QVERIFY(first && second && resetting);
    const QList<DeviceClient*> devices{first.get(), second.get(), resetting.get()};
    // Ports as they were: a reset socket forgets its own.
    const QList<quint16> ports{first->localPort(), second->localPort(), resetting->localPort()};
    QMap<quint16, QByteArray> sentByDevice;
    QByteArray sentByServer;
    QByteArray towardServer;
    for (int round = 0; round < 6; ++round) {
        for (qsizetype index = 0; index < devices.size(); ++index) {
            // Sizes run from 1 byte to 48 KiB and vary with round and port: port 50412 in round 1
            // gives 1 + (7919 + 50412) % 49152 = 9180.
            const QByteArray block =
                RandomBytes(1 + (round * 7919 + ports.at(index)) % (48 * 1024));
            devices.at(index)->send(block);
            sentByDevice[ports.at(index)] += block;
            towardServer += block;
            // One block at a time, so that the server's bytes arrive in the order sent.
            QTRY_COMPARE_WITH_TIMEOUT(window.linked.server.received().size(), towardServer.size(),
                                      kWaitMs);
        }
        const QByteArray reply = RandomBytes(100 + round * 5000);
        window.linked.server.connection(0)->write(reply);
        sentByServer += reply;
        // The next round starts when the reply has arrived, so replies and blocks alternate.
        QTRY_COMPARE_WITH_TIMEOUT(first->received.size(), sentByServer.size(), kWaitMs);
    }
    // Waits until the relay has dropped the connection, three becoming two, so that the reset
    // happens while recording is still on.
    resetting->reset();
    QTRY_COMPARE_WITH_TIMEOUT(window.linked.fixture.onRelay([](RelayCore& core) {
        return core.listener().connectionCount();
    }),
                              2, kWaitMs);
    QCOMPARE(first->received, sentByServer);
    QCOMPARE(window.linked.server.received(), towardServer);
    // The link's port as the server saw it.
    const quint16 linkPort = window.linked.server.connection(0)->peerPort();
    QVERIFY(window.stopRecording());

    const QStringList logs = recordFiles(window.folderPath(), QStringLiteral(".log"));
    QCOMPARE(logs.size(), 1);
    // The text log's hex dumps give every byte read, per connection.
    QMap<QString, QByteArray> logged;
    static const QRegularExpression from(QStringLiteral("^from (device|server) #\\d+ (\\S+) -> "));
    bool wellFormed = false;
    for (const LoggedRecord& record : ReadTextLog(FileBytes(logs.at(0)), &wellFormed)) {
        const QRegularExpressionMatch match = from.match(record.heading);
        if (match.hasMatch())
            logged[match.captured(2)] += record.bytes;
    }
    QVERIFY(wellFormed);
    for (quint16 port : ports)
        QVERIFY(logged.value(endOf(port)) == sentByDevice[port]);
    QVERIFY(logged.value(endOf(window.linked.server.port())) == sentByServer);
    QVERIFY(FileBytes(logs.at(0))
                .contains(QStringLiteral(" -> 127.0.0.1:%1 reset, error 10054\n")
                              .arg(window.linked.devicePort)
                              .toUtf8()));

    // The skip comes after the checks of the text log, so these run without tshark too.
    if (!TsharkAvailable())
        QSKIP("tshark is not installed: the capture is not read back");
    const QString capture = recordFiles(window.folderPath(), QStringLiteral(".pcapng")).at(0);
    const QString relay = endOf(window.linked.devicePort);
    for (qsizetype index = 0; index < devices.size(); ++index) {
        const QString end = endOf(ports.at(index));
        const QMap<QString, QByteArray> stream = FollowTcp(capture, end, relay);
        QVERIFY2(stream.value(end) == sentByDevice[ports.at(index)], qPrintable(end));
        QVERIFY2(stream.value(relay) == devices.at(index)->received, qPrintable(end));
    }
    const QString link = endOf(linkPort);
    const QString server = endOf(window.linked.server.port());
    const QMap<QString, QByteArray> upstream = FollowTcp(capture, link, server);
    // value() gives an empty array for an unknown key, so a missing stream would equal an empty
    // expectation. The first condition rules that out.
    QVERIFY(!towardServer.isEmpty() && upstream.value(link) == towardServer);
    QVERIFY(upstream.value(server) == sentByServer);

    // The opener is named first: the relay toward the server, each device toward the relay. Both
    // lists are sorted because the order of conversations does not matter, and comparing them
    // whole also catches an extra one.
    QStringList expected{link + QStringLiteral(" <-> ") + server};
    for (quint16 port : ports)
        expected.append(endOf(port) + QStringLiteral(" <-> ") + relay);
    QStringList conversations = TcpConversations(capture);
    std::sort(expected.begin(), expected.end());
    std::sort(conversations.begin(), conversations.end());
    QCOMPARE(conversations, expected);
    const QString flagged = FlaggedPackets(capture);
    QVERIFY2(flagged.isEmpty(), qPrintable(flagged));
}

void tst_Recording::failureStopsRecordingWhileRelayingGoesOn() {
    RecordingWindow window;
    QVERIFY(window.start());
    const std::unique_ptr<DeviceClient> device = window.connectDevice();
    QVERIFY(device);
    device->send("recorded");
    QTRY_COMPARE_WITH_TIMEOUT(window.linked.server.received(), QByteArray("recorded"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(recordFiles(window.folderPath(), QStringLiteral(".log")).size(), 1,
                              kWaitMs);
    // Waiting for the log file first makes sure the recorder has its files open. Their folder is
    // then removed, and the next block gives it something to write.
    QVERIFY(QDir(window.folderPath()).removeRecursively());
    device->send(" and relayed");

    const QString box = window.linked.fixture.takeErrorDialog(kWaitMs);
    QVERIFY2(box.startsWith(window.form().applicationTitle() + QStringLiteral("|记录已停止: ")),
             qPrintable(box));
    QVERIFY2(box.contains(window.folderPath()), qPrintable(box));
    QTRY_COMPARE_WITH_TIMEOUT(window.linked.server.received(), QByteArray("recorded and relayed"),
                              kWaitMs);
    QVERIFY(!window.recording().checkBox()->isChecked());
    // An empty text means that no box came up within half a second: one failure is reported once,
    // however many blocks follow.
    QCOMPARE(window.linked.fixture.takeErrorDialog(500), QString());
    for (LogPane* pane : {window.form().devicePane, window.form().cloudPane}) {
        pane->flush();
        QCOMPARE(linesStartingWith(*pane, QStringLiteral("记录已停止: ")).size(), 1);
    }
    // The setting stays as the user left it.
    QVERIFY(window.linked.fixture.settingsBytes().contains("Enabled=1"));

    // Turned on again, it records again.
    window.recording().checkBox()->click();
    device->send(" again");
    QTRY_COMPARE_WITH_TIMEOUT(window.linked.server.received(),
                              QByteArray("recorded and relayed again"), kWaitMs);
    QVERIFY(window.stopRecording());
    const QStringList logs = recordFiles(window.folderPath(), QStringLiteral(".log"));
    // The earlier log went with the removed folder, so the single file is the new recording's. The
    // hex dump shows its block as "| again|".
    QCOMPARE(logs.size(), 1);
    QVERIFY(FileBytes(logs.at(0)).contains("| again|"));
}

void tst_Recording::recorderBehindPausesBothSides() {
    RecordingWindow window(false);
    QVERIFY(window.start());
    const std::unique_ptr<DeviceClient> device = window.connectDevice();
    QVERIFY(device);
    // The signal is emitted by hand in place of a real backlog. Recording is off in this window,
    // so the test controls both the start and the end of the pause.
    window.linked.fixture.onRelay(
        [](RelayCore& core) { emit core.recording().behindChanged(true); });
    device->send("held back");
    window.linked.server.connection(0)->write("held back too");
    // Nothing arriving can be shown just by waiting; checked at once, the two conditions below
    // would hold even without a pause.
    QTest::qWait(300);
    QVERIFY(window.linked.server.received().isEmpty());
    QVERIFY(device->received.isEmpty());
    window.linked.fixture.onRelay(
        [](RelayCore& core) { emit core.recording().behindChanged(false); });
    QTRY_COMPARE_WITH_TIMEOUT(window.linked.server.received(), QByteArray("held back"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(device->received, QByteArray("held back too"), kWaitMs);
}

void tst_Recording::hungDiskStopsRecordingAndRelayingResumes() {
    FreezableFileSystem disk;
    if (!disk.unavailable().isEmpty())
        QSKIP(qPrintable(disk.unavailable()));
    // Held by pointer so that the test can destroy the window while the disk is still frozen. The
    // disk is declared first and so outlives the window that writes to it.
    auto window = std::make_unique<RecordingWindow>(disk.path() + QStringLiteral("/records"));
    QVERIFY(window->start());
    const std::unique_ptr<DeviceClient> device = window->connectDevice();
    QVERIFY(device);
    device->send("recorded");
    QTRY_COMPARE_WITH_TIMEOUT(window->linked.server.received(), QByteArray("recorded"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(recordFiles(window->folderPath(), QStringLiteral(".log")).size(), 1,
                              kWaitMs);

    // Without hex lines the flood below shows as short lines.
    window->form().hexCheckBox->setChecked(false);
    window->linked.fixture.settle();

    // The freeze outlasts the recorder's limit of 10 seconds and the waits for it, so recording
    // ends through the hang and not through a disk that answers again.
    QVERIFY(disk.freeze(std::chrono::seconds{90}));
    QElapsedTimer sinceFrozen;
    sinceFrozen.start();
    // More than the recorder holds before it holds the relay back: each block is recorded as
    // read and as sent on. What follows once it is given up leaves room in the panes.
    const QByteArray flood(9 * kMiB, '\0');
    device->send(flood);
    const QLabel& counters = *window->form().countersLabel;
    VERIFY_BY_DEADLINE(counters.text().endsWith(QStringLiteral(" | 记录落后")), kWaitMs);
    // The 8 bytes are "recorded", sent before the freeze. Fewer than the sum shows that the relay
    // stopped reading partway through the flood.
    QVERIFY(window->linked.server.received().size() < 8 + flood.size());

    const int hangWaitMs = 15000;
    // The time already spent since the freeze is taken off: if the counter showed the backlog
    // after 2 seconds, 13 are left for the box.
    const QString box =
        window->linked.fixture.takeErrorDialog(hangWaitMs - int(sinceFrozen.elapsed()));
    QCOMPARE(box, window->form().applicationTitle() +
                      QStringLiteral("|记录已停止: 记录文件夹 %1 的磁盘已 10 秒没有响应.")
                          .arg(window->folderPath()));
    // Relaying goes on at once, with nothing lost.
    COMPARE_BY_DEADLINE(window->linked.server.received().size(), 8 + flood.size(), kWaitMs);
    QVERIFY(window->linked.server.received() == "recorded" + flood);
    VERIFY_BY_DEADLINE(!counters.text().contains(QStringLiteral("记录落后")), kWaitMs);
    QVERIFY(!window->recording().checkBox()->isChecked());
    QCOMPARE(window->linked.fixture.takeErrorDialog(500), QString());
    for (LogPane* pane : {window->form().devicePane, window->form().cloudPane}) {
        pane->flush();
        QCOMPARE(linesStartingWith(*pane, QStringLiteral("记录已停止: ")).size(), 1);
    }

    // The window closes while the disk still hangs: its end leaves the writer behind.
    window.reset();
    // Shows that closing the window did not wait for the disk; had the freeze ended first, the
    // test would prove nothing.
    QVERIFY(disk.frozen());
}

void tst_Recording::folderChosenAndOpened() {
    RecordingWindow window;
    QVERIFY(window.start());
    const QString chosen = window.records.filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(chosen));
    // The dialog runs its own event loop: a timer, which that loop runs too, answers it.
    QTimer answer;
    // The timer keeps firing, so it does not matter how long the dialog takes to appear; ticks
    // before that find no file dialog and do nothing. The button's click returns once the dialog
    // is closed.
    connect(&answer, &QTimer::timeout, &answer, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // With nothing selected, a folder dialog gives the folder it shows. Selecting the
            // folder by name instead would race the dialog's listing of its parent.
            dialog->setDirectory(chosen);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    answer.start(20);
    window.recording().folderButton()->click();
    answer.stop();
    QCOMPARE(window.linked.fixture.onRelay([](RelayCore& core) { return core.recording().place(); })
                 .folder,
             chosen);
    QVERIFY(window.linked.fixture.settingsBytes().contains("\nFolder=" + chosen.toUtf8() + '\n'));
    QVERIFY(window.recording().folderButton()->toolTip().contains(chosen));
    // The recording goes on in the chosen folder.
    QTRY_COMPARE_WITH_TIMEOUT(recordFiles(chosen, QStringLiteral(".log")).size(), 1, kWaitMs);

    OpenedUrls opened;
    // File URLs now go to the local object instead of a file manager. The handler is removed
    // before that object goes out of scope, or Qt would keep pointing to it.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    window.recording().openButton()->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(chosen)});
    QVERIFY(window.stopRecording());
}

// A folder setting whose name looks like markup, and that names a file: the failed recording's
// box and the tool tips show the name as it is, and "打开" hands nothing to the desktop.
void tst_Recording::folderNamesShownAsTheyAre() {
    const QTemporaryDir temporary;
    const QString file = temporary.filePath(QStringLiteral("<b>not a folder<br>"));
    WriteFileBytes(file, "a file, not a folder");
    RecordingWindow window(false);
    QVERIFY(window.start());
    // The folder is set while recording is off, so the failure comes with the click that follows:
    // the path names an existing file and cannot serve as a folder.
    window.linked.fixture.onRelay([&](RelayCore& core) { core.recording().setFolder(file); });
    window.recording().checkBox()->click();
    LinkedWindow& linked = window.linked;
    // Starts as rich text, so that the plain format checked below must have come from the box
    // itself.
    Qt::TextFormat format = Qt::RichText;
    const QString stopped = linked.fixture.takeErrorDialog(kWaitMs, &format);
    QVERIFY2(stopped.contains(QStringLiteral("记录已停止: ")) && stopped.contains(file),
             qPrintable(stopped));
    QCOMPARE(format, Qt::PlainText);
    RecordingControls& controls = linked.form().recordingControls();
    // Tool tips are read as HTML here, so the name has to be escaped in them. Left as it is,
    // "<b>not a folder<br>" would lose its tags in toPlainText() and the path would not be found.
    for (const QPushButton* button : {controls.folderButton(), controls.openButton()}) {
        QTextDocument shown;
        shown.setHtml(button->toolTip());
        QVERIFY2(shown.toPlainText().contains(file), qPrintable(shown.toPlainText()));
    }

    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    controls.openButton()->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY(opened.urls.isEmpty());
    format = Qt::RichText;
    QCOMPARE(linked.fixture.takeErrorDialog(kWaitMs, &format),
             linked.form().applicationTitle() +
                 QStringLiteral("|无法打开记录文件夹 %1: 不是文件夹.").arg(file));
    QCOMPARE(format, Qt::PlainText);
}

// Widgets need a QApplication, which this macro creates. The moc output covers both Q_OBJECT
// classes declared above.
QTEST_MAIN(tst_Recording)
#include "tst_recording.moc"
