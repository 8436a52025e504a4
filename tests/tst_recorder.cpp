/*
 * Checks a recorder that turns a relay's events into pairs of files, a text log and a packet
 * capture, by emitting those events by hand and reading the files back. FeedRecorder joins a
 * RelayEvents object to a Recorder, so a test starts the recorder with a place (folder, base name,
 * size bounds), emits signals, stops it and waits until writing() is false before it trusts what
 * is on disk. Failures and overload come back as the recorder's signals failed and behindChanged,
 * which spies collect. Two tests leave the recorder out: one drives a RecordQueue with clock
 * values of its own, the other the rules that pause reading. Disk trouble is real where the system
 * allows it, through permissions, a file-size limit or a frozen file system, and skipped
 * elsewhere.
 */
#include "FreezableFileSystem.h"
#include "LoopbackPeers.h"
#include "RecordReaders.h"
#include "TestFiles.h"
#include "record/LocalTime.h"
#include "record/RecordQueue.h"
#include "record/Recorder.h"
#include "relay/ReadingPause.h"
#include "relay/RecorderFeed.h"
#include "relay/RelayEvents.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kKiB = 1024;
constexpr qint64 kMiB = kKiB * 1024;
// ownFiles() spells the same base name inside its pattern, and several tests inside literal file
// names, so a change here has to be made there too.
const QString kBase = QStringLiteral("relaytest");

// Microseconds counted from a millisecond clock: the last three digits are zero, and two calls in
// quick succession may return the same value.
qint64 nowUs() {
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

// The fields are id, leg, local end and remote end. A device connects to the relay, so its stream
// opens from the remote end; the link below is opened by the relay, from its local end. The
// argument order in the FollowTcp calls follows from this.
const ConnectionInfo kDevice{
    1, Leg::Device, {QStringLiteral("127.0.0.1"), 23460}, {QStringLiteral("127.0.0.2"), 50001}};
const ConnectionInfo kLink{
    2, Leg::Server, {QStringLiteral("127.0.0.1"), 40001}, {QStringLiteral("127.0.0.3"), 9000}};

QString endOf(const PeerText& peer) {
    return peer.address + QLatin1Char(':') + QString::number(peer.port);
}

// The recorder's own files in the folder, oldest first: "<stem>.log" then "<stem>.pcapng".
QStringList ownFiles(const QString& folder) {
    // The counter after the time is optional: relaytest-20200101-000001-2.log matches, while
    // relaytest-2020-01-01.log does not, for the date must be eight digits in a row. The pattern
    // is static, so it is compiled once.
    static const QRegularExpression own(QStringLiteral("^relaytest-\\d{8}-\\d{6}(-\\d+)?\\."
                                                       "(log|pcapng)$"));
    QStringList files;
    // QDir::Files leaves out folders and, without QDir::System, named pipes, but keeps a link that
    // leads to a regular file. A link with a matching name therefore shows up in the result.
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        if (own.match(name).hasMatch())
            files.append(name);
    // Sorting by plain name would put counter 10 before counter 2, so the key compares the counter
    // as a number. relaytest-20200101-000001-2.log gives ("20200101-000001", 2, false); a name
    // without a counter gives 0 and comes first, and false before true puts a log ahead of its
    // capture.
    std::sort(files.begin(), files.end(), [](const QString& one, const QString& other) {
        // The sections are counted by dashes, which works only while the base name has no dash of
        // its own.
        const auto key = [](const QString& name) {
            const QString stem = name.section(QLatin1Char('.'), 0, 0);
            return std::make_tuple(stem.section(QLatin1Char('-'), 1, 2),
                                   stem.section(QLatin1Char('-'), 3).toInt(),
                                   name.endsWith(QStringLiteral(".pcapng")));
        };
        return key(one) < key(other);
    });
    return files;
}

QStringList filesWith(const QStringList& files, const QString& suffix) {
    QStringList chosen;
    for (const QString& file : files)
        if (file.endsWith(suffix))
            chosen.append(file);
    return chosen;
}

// Keeps the log's order, so an index into this list is also the index of the record that
// ReadTextLog returns for the same bytes.
QStringList headingsOf(const QByteArray& log) {
    QStringList headings;
    for (const LoggedRecord& record : ReadTextLog(log))
        headings.append(record.heading);
    return headings;
}

// Whether a file-size limit can be set and lifted again by this process.
class FileSizeLimit final {
public:
    // Lowers only the soft limit, since an unprivileged process could not raise a lowered hard
    // limit again. The limit holds for the whole process, the writer included, not just for the
    // thread that sets it.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default SIGXFSZ ends the process. Ignored, it lets the write that crosses the limit
        // fail with an error instead, so it has to be ignored before the limit is lowered.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        // Fails, for one, if the hard limit is already below the wanted size. The caller has to
        // ask active() before it relies on writes failing.
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Undoes the constructor in reverse: the limit goes first, so that no write can raise the
    // signal once its former handler is back.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // A copy would put the saved limit and handler back a second time, and too early for the
    // object that is still in use.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

// The entry's own status, a link's rather than its target's.
struct stat entryStatus(const QString& path) {
    // Zeroed first, so an entry that no longer exists gives mode 0 and inode 0. A deleted entry
    // then differs from the status taken before.
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

// Opens the pipe's writing end without waiting. That succeeds only while something has the pipe
// open for reading, and lets a reader that waits in its open go on, so a recorder that opened the
// pipe is released, never left hanging.
bool releaseReaderOf(const QString& pipe) {
    const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
    // With no reader the open fails with ENXIO. A pipe that has been deleted gives false as well,
    // so the caller checks separately that the entry is still there.
    if (writer < 0)
        return false;
    ::close(writer);
    return true;
}

} // namespace

// The recorder on its own: the relay's events emitted by the test, real files in a temporary
// folder, read back as the recorder's users read them.
class tst_Recorder : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for a data-driven
    // one around each row, so no recorder or folder is carried from one row to the next.
    void init();
    void cleanup();
    void recordsEveryEventInBothFiles();
    void startsWithTheService();
    void reachesTheFileWithinASecond();
    void rotatesBySizeAndStreamsGoOn();
    void newPairAtLocalMidnight();
    void totalBoundDeletesOnlyItsOwnOldest();
    void pruningLeavesWhatIsNotItsOwnFile_data();
    void pruningLeavesWhatIsNotItsOwnFile();
    void namesNeverCollide();
    void unusableFolderStopsRecording_data();
    void unusableFolderStopsRecording();
    void removedFolderStopsRecordingAndItStartsAgain();
    void fullFileSystemStopsRecording();
    void behindUntilTheWriterCatchesUp();
    void queueTellsHowLongRecordsWaitUnwritten();
    void writerWhoseDiskHangsIsGivenUp();
    void readingPauseCombinesReasons_data();
    void readingPauseCombinesReasons();

private:
    // The default bounds, 100 MiB a file and 2 GiB in all, are meant to stay out of the way; tests
    // about rotation or pruning pass small ones.
    RecordPlace place(qint64 maxFileBytes = 100 * kMiB, qint64 maxTotalBytes = 2048 * kMiB) const;
    // A subfolder that init() does not create. Tests that plant files first have to make it, one
    // test relies on its absence, and things placed beside it lie outside the recorder's folder
    // but still go away with the temporary one.
    QString folder() const { return m_folder->filePath(QStringLiteral("records")); }
    // A block read from the peer, or typed by the user for it.
    void emitBlock(const ConnectionInfo& connection, Direction direction, const QByteArray& bytes,
                   qint64 timeUs = 0);
    bool waitWritten();

    // Declared so that members destroyed in reverse order go the same way as in cleanup():
    // recorder, events, folder.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<RelayEvents> m_events;
    std::unique_ptr<Recorder> m_recorder;
};

// Connects the two objects but starts nothing: each test chooses its own place and moment to
// start.
void tst_Recorder::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    m_events = std::make_unique<RelayEvents>();
    m_recorder = std::make_unique<Recorder>(kBase);
    FeedRecorder(*m_events, *m_recorder);
}

// The recorder goes first, while the object that feeds it and the folder it may still write to
// exist. Resetting the QTemporaryDir deletes the folder with its contents, so that comes last.
void tst_Recorder::cleanup() {
    m_recorder.reset();
    m_events.reset();
    m_folder.reset();
}

RecordPlace tst_Recorder::place(qint64 maxFileBytes, qint64 maxTotalBytes) const {
    return {folder(), kBase, maxFileBytes, maxTotalBytes};
}

// The origin follows from the direction: FromPeer counts as relayed, ToPeer as typed. A relayed
// block towards a peer has to be emitted directly. A time of 0 stands for now, so 0 itself cannot
// be given as a time.
void tst_Recorder::emitBlock(const ConnectionInfo& connection, Direction direction,
                             const QByteArray& bytes, qint64 timeUs) {
    emit m_events->blockPassed(connection, direction, bytes,
                               direction == Direction::FromPeer ? BlockOrigin::Relayed
                                                                : BlockOrigin::Typed,
                               timeUs != 0 ? timeUs : nowUs());
}

bool tst_Recorder::waitWritten() {
    // Runs the event loop while it waits, so queued signals from the writer can arrive. Returns
    // false after 30 seconds, which is why callers wrap it in QVERIFY.
    return QTest::qWaitFor([this] { return !m_recorder->writing(); }, 30000);
}

// The events are emitted in a fixed order because the headings are compared as one list: 15
// events, with one heading for the start and one for the stop, make 17.
void tst_Recorder::recordsEveryEventInBothFiles() {
    const QByteArray fromDevice = RandomBytes(1000, 1);
    // More than the 65535 bytes that one IPv4 packet can hold, so the capture has to spread this
    // block over several packets and the reader has to join them again.
    const QByteArray fromServer = RandomBytes(70000, 2);
    m_recorder->start(place());
    emit m_events->serviceStarted(23460, QStringLiteral("127.0.0.3"), 9000, nowUs());
    emit m_events->linkAttemptStarted(QStringLiteral("127.0.0.3"), 9000, false, nowUs());
    emit m_events->connectionOpened(kDevice, nowUs());
    emitBlock(kDevice, Direction::FromPeer, fromDevice);
    emit m_events->blockHeld(fromDevice.size(), nowUs());
    emit m_events->heldBlocksDropped(1, fromDevice.size(), nowUs());
    emit m_events->linkAttemptFailed(QStringLiteral("127.0.0.3"), 9000, 10061, nowUs());
    emit m_events->connectionOpened(kLink, nowUs());
    emitBlock(kLink, Direction::ToPeer, fromDevice);
    emitBlock(kLink, Direction::FromPeer, fromServer);
    emitBlock(kDevice, Direction::ToPeer, fromServer);
    emit m_events->blockUndelivered(5, nowUs());
    emit m_events->connectionEnded(kDevice, EndReason::Reset, 10054, nowUs());
    emit m_events->connectionEnded(kLink, EndReason::Dropped, 0, nowUs());
    emit m_events->serviceStopped(nowUs());
    m_recorder->stop();
    QVERIFY(waitWritten());

    const QStringList files = ownFiles(folder());
    QCOMPARE(files.size(), 2);
    const QByteArray log = FileBytes(folder() + QLatin1Char('/') + files.at(0));
    // Starts as false, so the check below passes only if ReadTextLog sets it.
    bool wellFormed = false;
    const QList<LoggedRecord> records = ReadTextLog(log, &wellFormed);
    QVERIFY(wellFormed);
    QStringList headings = headingsOf(log);
    QCOMPARE(headings, QStringList({
                           QStringLiteral("recording started by relaytest"),
                           QStringLiteral("service started, listening on port 23460, server "
                                          "127.0.0.3:9000"),
                           QStringLiteral("link connecting to 127.0.0.3:9000"),
                           QStringLiteral("device #1 127.0.0.2:50001 -> 127.0.0.1:23460 "
                                          "connected"),
                           QStringLiteral("from device #1 127.0.0.2:50001 -> 127.0.0.1:23460, "
                                          "1000 bytes"),
                           QStringLiteral("block of 1000 bytes held for the link"),
                           QStringLiteral("1 held blocks dropped, 1000 bytes"),
                           QStringLiteral("link attempt to 127.0.0.3:9000 failed, error 10061"),
                           QStringLiteral("server #2 127.0.0.1:40001 -> 127.0.0.3:9000 "
                                          "connected"),
                           QStringLiteral("to server #2 127.0.0.1:40001 -> 127.0.0.3:9000, "
                                          "1000 bytes, typed"),
                           QStringLiteral("from server #2 127.0.0.3:9000 -> 127.0.0.1:40001, "
                                          "70000 bytes"),
                           QStringLiteral("to device #1 127.0.0.1:23460 -> 127.0.0.2:50001, "
                                          "70000 bytes, typed"),
                           QStringLiteral("server block of 5 bytes not delivered, no device"),
                           QStringLiteral("device #1 127.0.0.2:50001 -> 127.0.0.1:23460 reset, "
                                          "error 10054"),
                           QStringLiteral("server #2 127.0.0.1:40001 -> 127.0.0.3:9000 dropped "
                                          "by a start or stop"),
                           QStringLiteral("service stopped"),
                           QStringLiteral("recording stopped"),
                       }));
    // Index 4 is the block from the device and index 10 the one from the server, counted in the
    // list above from 0. The headings show only sizes; these two lines compare the contents.
    QCOMPARE(records.at(4).bytes, fromDevice);
    QCOMPARE(records.at(10).bytes, fromServer);

    // Placed after the log's checks, so a machine without tshark still tests the text log and
    // skips only the capture.
    if (!TsharkAvailable())
        QSKIP("tshark is not installed: the capture is not read back");
    const QString capture = folder() + QLatin1Char('/') + files.at(1);
    QVERIFY(files.at(1).endsWith(QStringLiteral(".pcapng")));
    // The result maps each end to the bytes it sent. The extra parentheses keep the commas inside
    // the braces from splitting the macro's argument.
    QVERIFY(FollowTcp(capture, endOf(kDevice.remote), endOf(kDevice.local)) ==
            (QMap<QString, QByteArray>{{endOf(kDevice.remote), fromDevice},
                                       {endOf(kDevice.local), fromServer}}));
    QVERIFY(FollowTcp(capture, endOf(kLink.local), endOf(kLink.remote)) ==
            (QMap<QString, QByteArray>{{endOf(kLink.local), fromDevice},
                                       {endOf(kLink.remote), fromServer}}));
    const QString flagged = FlaggedPackets(capture);
    QVERIFY2(flagged.isEmpty(), qPrintable(flagged));
    const QStringList comments = CaptureComments(capture);
    // Fewer than the 17 headings of the log, as not every heading has a comment in the capture.
    // The first and last are the same in both: the start and the stop of the recording.
    QCOMPARE(comments.size(), 11);
    QCOMPARE(comments.constFirst(), headings.constFirst());
    QCOMPARE(comments.constLast(), headings.constLast());
}

// A recorder armed this way counts as active at once but creates no folder until the service
// starts. The connection opened before that must leave no trace: the second heading has to be the
// service's start, directly after the recording's own.
void tst_Recorder::startsWithTheService() {
    m_recorder->startWithService(place());
    QVERIFY(m_recorder->active());
    emit m_events->connectionOpened(kDevice, nowUs());
    QVERIFY(!QFileInfo::exists(folder()));
    // Kept in a variable so that a single value goes into the event and the beginnings of the
    // first two log lines can be compared exactly.
    const qint64 startTime = nowUs();
    emit m_events->serviceStarted(23460, QStringLiteral("127.0.0.3"), 9000, startTime);
    m_recorder->stop();
    QVERIFY(waitWritten());
    const QStringList files = ownFiles(folder());
    QCOMPARE(files.size(), 2);
    const QByteArray log = FileBytes(folder() + QLatin1Char('/') + files.at(0));
    QCOMPARE(headingsOf(log).mid(0, 2),
             QStringList({QStringLiteral("recording started by relaytest"),
                          QStringLiteral("service started, listening on port 23460, server "
                                         "127.0.0.3:9000")}));
    // Both carry the service's start time.
    const QList<QByteArray> lines = log.split('\n');
    QCOMPARE(lines.at(0).left(26), lines.at(1).left(26));
}

void tst_Recorder::reachesTheFileWithinASecond() {
    m_recorder->start(place());
    const QByteArray marker("recorded at once");
    emitBlock(kDevice, Direction::FromPeer, marker);
    // Both files have to exist before their names are picked by index below; at(1) on a shorter
    // list would be out of range.
    QTRY_COMPARE_WITH_TIMEOUT(ownFiles(folder()).size(), 2, 5000);
    const QString log = folder() + QLatin1Char('/') + ownFiles(folder()).at(0);
    const QString capture = folder() + QLatin1Char('/') + ownFiles(folder()).at(1);
    // The recording goes on: nothing has closed the files.
    QTRY_VERIFY_WITH_TIMEOUT(FileBytes(log).contains("|recorded at once|"), 5000);
    // The capture holds the block's bytes as they are, while the log shows them as text between
    // two bars, hence the two search strings.
    QTRY_VERIFY_WITH_TIMEOUT(FileBytes(capture).contains(marker), 5000);
    // Still true because stop() was not called, so what was found above came from files in use and
    // not from a flush at closing.
    QVERIFY(m_recorder->writing());
}

// Sends 20 blocks, 655170 bytes in all, through pairs limited to 256 KiB a file, then checks that
// the pieces name each other and join up to the same stream.
void tst_Recorder::rotatesBySizeAndStreamsGoOn() {
    const qint64 limit = 256 * kKiB;
    m_recorder->start(place(limit));
    emit m_events->connectionOpened(kDevice, nowUs());
    QByteArray sent;
    for (int block = 0; block < 20; ++block) {
        // Each block has its own seed and length, from 32768 bytes down to 32749, so a lost,
        // repeated or swapped block at a file boundary changes the joined bytes.
        const QByteArray bytes = RandomBytes(32 * kKiB - block, quint32(block));
        sent += bytes;
        emitBlock(kDevice, Direction::FromPeer, bytes);
    }
    emit m_events->connectionEnded(kDevice, EndReason::ByPeer, 0, nowUs());
    m_recorder->stop();
    QVERIFY(waitWritten());

    const QStringList files = ownFiles(folder());
    const QStringList logs = filesWith(files, QStringLiteral(".log"));
    QStringList captures;
    for (const QString& capture : filesWith(files, QStringLiteral(".pcapng")))
        captures.append(folder() + QLatin1Char('/') + capture);
    // The bare bytes would fit into three files of 256 KiB; six pairs or more come from what the
    // formats add to them.
    QVERIFY2(logs.size() >= 6, qPrintable(files.join(QLatin1Char(' '))));
    QCOMPARE(captures.size(), logs.size());
    QByteArray logged;
    for (qsizetype index = 0; index < logs.size(); ++index) {
        const QString log = folder() + QLatin1Char('/') + logs.at(index);
        // Log and capture rotate together and share one stem: chopped(4) takes off ".log" and the
        // capture's suffix goes in its place.
        QCOMPARE(captures.at(index), log.chopped(4) + QStringLiteral(".pcapng"));
        QVERIFY(QFileInfo(log).size() <= limit);
        QVERIFY(QFileInfo(captures.at(index)).size() <= limit);
        const QStringList headings = headingsOf(FileBytes(log));
        // The logs form a chain: each one names its predecessor in its first heading and its
        // successor in its last. The first log has no predecessor and the last no successor, hence
        // the two conditions.
        if (index > 0)
            QCOMPARE(headings.constFirst(),
                     QStringLiteral("recording continued from ") + logs.at(index - 1));
        if (index + 1 < logs.size())
            QCOMPARE(headings.constLast(),
                     QStringLiteral("recording continues in ") + logs.at(index + 1));
        for (const LoggedRecord& record : ReadTextLog(FileBytes(log)))
            logged += record.bytes;
    }
    // Records that are only headings add no bytes, so the joined records have to equal what was
    // sent.
    QVERIFY(logged == sent);

    if (!TsharkAvailable())
        QSKIP("tshark is not installed: the captures are not read back");
    // Each file reads by itself; one after the other they hold the stream whole.
    QVERIFY(CapturesReadWhole(captures));
    // Written beside the records folder, not into it, so it does not mix with the recorder's
    // files.
    const QString merged = m_folder->filePath(QStringLiteral("merged.pcapng"));
    QVERIFY(ConcatenateCaptures(captures, merged));
    QVERIFY(FollowTcp(merged, endOf(kDevice.remote), endOf(kDevice.local))
                .value(endOf(kDevice.remote)) == sent);
    const QString flagged = FlaggedPackets(merged);
    QVERIFY2(flagged.isEmpty(), qPrintable(flagged));
}

// Midnight is not waited for: the second block simply carries a time 5 microseconds past it. The
// change of files thus has to follow the records' times, not the clock.
void tst_Recorder::newPairAtLocalMidnight() {
    m_recorder->start(place());
    const qint64 midnight = NextLocalMidnight(nowUs());
    emitBlock(kDevice, Direction::FromPeer, "before");
    emitBlock(kDevice, Direction::FromPeer, "after", midnight + 5);
    m_recorder->stop();
    QVERIFY(waitWritten());
    const QStringList logs = filesWith(ownFiles(folder()), QStringLiteral(".log"));
    QCOMPARE(logs.size(), 2);
    QCOMPARE(logs.at(1),
             kBase + QLatin1Char('-') + FileTimeStamp(midnight) + QStringLiteral(".log"));
    // The new pair is named after the coming midnight although it is created before that by the
    // clock.
    QVERIFY(logs.at(1).endsWith(QStringLiteral("-000000.log")));
    const QList<LoggedRecord> second =
        ReadTextLog(FileBytes(folder() + QLatin1Char('/') + logs.at(1)));
    QCOMPARE(second.at(0).heading, QStringLiteral("recording continued from ") + logs.at(0));
    QCOMPARE(second.at(1).bytes, QByteArray("after"));
}

void tst_Recorder::totalBoundDeletesOnlyItsOwnOldest() {
    QVERIFY(QDir().mkpath(folder()));
    const QByteArray mebibyte(kMiB, 'f');
    // Each name misses the recorder's pattern in one way: another shape altogether, another base
    // name, another suffix, a date with dashes. At 1 MiB each they are over the total bound by
    // themselves, so the test also fails if they are counted or deleted.
    const QStringList foreign{QStringLiteral("notes.txt"),
                              QStringLiteral("other-20200101-000000.log"),
                              QStringLiteral("relaytest-20200101-000000.txt"),
                              QStringLiteral("relaytest-2020-01-01.log")};
    for (const QString& name : foreign)
        WriteFileBytes(folder() + QLatin1Char('/') + name, mebibyte);
    // The last one is a log with a counter and no capture beside it, so half a pair has to be
    // pruned too.
    const QStringList ownOld{QStringLiteral("relaytest-20200101-000000.log"),
                             QStringLiteral("relaytest-20200101-000000.pcapng"),
                             QStringLiteral("relaytest-20200101-000001-2.log")};
    for (const QString& name : ownOld)
        WriteFileBytes(folder() + QLatin1Char('/') + name, mebibyte);

    // 1 MiB in all at 256 KiB a file leaves room for four full files. The 100 blocks below bring
    // 3200 KiB, so the recording also has to delete earlier pairs of its own.
    const qint64 total = kMiB;
    m_recorder->start(place(256 * kKiB, total));
    for (int block = 0; block < 100; ++block)
        emitBlock(kDevice, Direction::FromPeer, RandomBytes(32 * kKiB, quint32(block)));
    m_recorder->stop();
    QVERIFY(waitWritten());

    qint64 ownBytes = 0;
    const QStringList own = ownFiles(folder());
    for (const QString& name : own) {
        QVERIFY2(!ownOld.contains(name), qPrintable(name));
        ownBytes += QFileInfo(folder() + QLatin1Char('/') + name).size();
    }
    QVERIFY2(ownBytes <= total, qPrintable(QString::number(ownBytes)));
    // The newest pair is there, with the end of the recording.
    QVERIFY(own.size() >= 2);
    // The list is sorted with a log just before its capture, so the last entry but one is the
    // newest log.
    QVERIFY(FileBytes(folder() + QLatin1Char('/') + own.at(own.size() - 2))
                .endsWith(" recording stopped\n"));
    for (const QString& name : foreign)
        QVERIFY(FileBytes(folder() + QLatin1Char('/') + name) == mebibyte);
}

void tst_Recorder::pruningLeavesWhatIsNotItsOwnFile_data() {
    // Each kind is one way for an entry to have a record's name without being a regular file:
    // opening a pipe can block, and following a link leads out of the folder.
    QTest::addColumn<QString>("kind");

    QTest::newRow("named pipe") << QStringLiteral("pipe");
    QTest::newRow("link to a file") << QStringLiteral("file link");
    QTest::newRow("link to a named pipe") << QStringLiteral("pipe link");
    QTest::newRow("folder") << QStringLiteral("folder");
}

// The folder may be shared: what only looks like an old record (a named pipe, a link, a folder)
// is neither waited on nor followed nor deleted, and the real old pairs are pruned as before.
void tst_Recorder::pruningLeavesWhatIsNotItsOwnFile() {
    QFETCH(QString, kind);
    QVERIFY(QDir().mkpath(folder()));
    // Both targets lie outside the records folder, so the recorder could reach them only by
    // following a link.
    const QString outsideFile = m_folder->filePath(QStringLiteral("outside.log"));
    const QString outsidePipe = m_folder->filePath(QStringLiteral("outside-pipe"));
    WriteFileBytes(outsideFile, "not a record");
    QCOMPARE(::mkfifo(QFile::encodeName(outsidePipe).constData(), 0600), 0);
    // Dated 2019, before the real pair of 2020, so pruning from the oldest on would come to it
    // first.
    const QString lookalike = folder() + QStringLiteral("/relaytest-20190101-000000.log");
    if (kind == QStringLiteral("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(lookalike).constData(), 0600), 0);
    else if (kind == QStringLiteral("file link"))
        QVERIFY(QFile::link(outsideFile, lookalike));
    else if (kind == QStringLiteral("pipe link"))
        QVERIFY(QFile::link(outsidePipe, lookalike));
    else
        QVERIFY(QDir().mkpath(lookalike));
    const struct stat before = entryStatus(lookalike);
    // Two files of 1 MiB against a total of 1 MiB: with the new pair added, both have to go.
    const QStringList ownOld{QStringLiteral("relaytest-20200101-000000.log"),
                             QStringLiteral("relaytest-20200101-000000.pcapng")};
    for (const QString& name : ownOld)
        WriteFileBytes(folder() + QLatin1Char('/') + name, QByteArray(kMiB, 'o'));

    m_recorder->start(place(256 * kKiB, kMiB));
    emitBlock(kDevice, Direction::FromPeer, "after the old pairs");
    m_recorder->stop();
    // Kept and checked later, because a failing QVERIFY returns at once. If the recorder were
    // stuck opening a pipe, it has to be released first, or cleanup() might wait for it without
    // end.
    const bool written = waitWritten();
    // In the row "pipe" the lookalike is the pipe itself. In the others the pipe outside is
    // tested, which only the row "pipe link" gives the recorder a way to.
    const QString pipe = kind == QStringLiteral("pipe") ? lookalike : outsidePipe;
    QVERIFY2(!releaseReaderOf(pipe), "the recorder opened a named pipe");
    QVERIFY(written);

    const struct stat after = entryStatus(lookalike);
    // The mode holds the type as well as the permissions, and together with the inode it shows
    // that this is the same entry, neither replaced nor deleted and made again.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(FileBytes(outsideFile), QByteArray("not a record"));
    QVERIFY(S_ISFIFO(entryStatus(outsidePipe).st_mode));
    const QStringList own = ownFiles(folder());
    for (const QString& name : ownOld)
        QVERIFY2(!own.contains(name), qPrintable(name));
    // In the row "file link" the lookalike is itself in this list, as the oldest, so the new log
    // is taken from the end.
    const QStringList logs = filesWith(own, QStringLiteral(".log"));
    QVERIFY(!logs.isEmpty());
    const QList<LoggedRecord> records =
        ReadTextLog(FileBytes(folder() + QLatin1Char('/') + logs.last()));
    QVERIFY(std::any_of(records.cbegin(), records.cend(), [](const LoggedRecord& record) {
        return record.bytes == "after the old pairs";
    }));
}

// A stem is usable only if both its names are free. For each second the plain stem is blocked by a
// log and the stem with -1 by a capture, so the first free pair is the one with -2.
void tst_Recorder::namesNeverCollide() {
    QVERIFY(QDir().mkpath(folder()));
    // Every name of the next seconds is taken, a log here and a capture there.
    QMap<QString, QByteArray> taken;
    const qint64 now = nowUs();
    // The recorder stamps its files a little later than this moment, so six seconds in a row are
    // occupied rather than one.
    for (int second = 0; second < 6; ++second) {
        const QString stem =
            kBase + QLatin1Char('-') + FileTimeStamp(now + second * qint64{1000000});
        taken[stem + QStringLiteral(".log")] = "someone else's log";
        taken[stem + QStringLiteral("-1.pcapng")] = "someone else's capture";
    }
    for (auto entry = taken.cbegin(); entry != taken.cend(); ++entry)
        WriteFileBytes(folder() + QLatin1Char('/') + entry.key(), entry.value());

    m_recorder->start(place());
    emitBlock(kDevice, Direction::FromPeer, "mine");
    m_recorder->stop();
    QVERIFY(waitWritten());

    QStringList created = ownFiles(folder());
    for (auto entry = taken.cbegin(); entry != taken.cend(); ++entry) {
        // The planted files must keep their contents to the byte; taking their names out of the
        // list leaves what the recorder created.
        QCOMPARE(FileBytes(folder() + QLatin1Char('/') + entry.key()), entry.value());
        created.removeOne(entry.key());
    }
    QCOMPARE(created.size(), 2);
    QVERIFY2(created.at(0).endsWith(QStringLiteral("-2.log")), qPrintable(created.at(0)));
    QCOMPARE(created.at(1),
             created.at(0).section(QLatin1Char('.'), 0, 0) + QStringLiteral(".pcapng"));
    QVERIFY(FileBytes(folder() + QLatin1Char('/') + created.at(0)).contains("|mine|"));
}

void tst_Recorder::unusableFolderStopsRecording_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("inside a file") << QStringLiteral("inside");
    QTest::newRow("read-only") << QStringLiteral("read-only");
}

// Whatever makes the folder unusable, the outcome has to be the same: one failure that names the
// folder, and a recorder that is no longer active.
void tst_Recorder::unusableFolderStopsRecording() {
    QFETCH(QString, kind);
    RecordPlace unusable = place();
    if (kind == QStringLiteral("file")) {
        WriteFileBytes(folder(), "a file");
    } else if (kind == QStringLiteral("inside")) {
        WriteFileBytes(folder(), "a file");
        unusable.folder = folder() + QStringLiteral("/records");
    } else {
        // File permissions do not stop root, so recording would succeed and the row could not show
        // anything.
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QVERIFY(QDir().mkpath(folder()));
        // Read and execute still allow the folder to be listed and entered; only creating files in
        // it is denied.
        QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    QSignalSpy failed(m_recorder.get(), &Recorder::failed);
    m_recorder->start(unusable);
    emitBlock(kDevice, Direction::FromPeer, "lost");
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    const QString message = failed.at(0).at(0).toString();
    // Compared with the folder that was passed in, which in the row "inside" is the deeper path
    // and not folder().
    QVERIFY2(message.contains(unusable.folder), qPrintable(message));
    QVERIFY(!m_recorder->active());
    QVERIFY(waitWritten());
    // Asked again once the writer is done: the failure is reported once, not once more for a later
    // record or at the end.
    QCOMPARE(failed.size(), 1);
    // Gives the write permission back before cleanup() removes the folder. In the other two rows
    // the path is a plain file.
    QFile::setPermissions(folder(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void tst_Recorder::removedFolderStopsRecordingAndItStartsAgain() {
    QSignalSpy failed(m_recorder.get(), &Recorder::failed);
    m_recorder->start(place());
    emitBlock(kDevice, Direction::FromPeer, "first");
    // The folder is removed only once both files are in it, so the removal hits a running
    // recording and not its start.
    QTRY_COMPARE_WITH_TIMEOUT(ownFiles(folder()).size(), 2, 5000);
    QVERIFY(QDir(folder()).removeRecursively());
    // On Unix a deleted file can still be written through an open handle, so the loss does not
    // show as a failed write; the recorder has to notice it by other means.
    emitBlock(kDevice, Direction::FromPeer, "into the void");
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("已被删除")),
             qPrintable(failed.at(0).at(0).toString()));
    QVERIFY(!m_recorder->active());
    QVERIFY(waitWritten());

    // The same Recorder is used again after its failure: a new start makes the folder afresh, and
    // the failure count below stays at 1.
    m_recorder->start(place());
    emitBlock(kDevice, Direction::FromPeer, "again");
    m_recorder->stop();
    QVERIFY(waitWritten());
    const QStringList files = ownFiles(folder());
    QCOMPARE(files.size(), 2);
    QVERIFY(FileBytes(folder() + QLatin1Char('/') + files.at(0)).contains("|again|"));
    QCOMPARE(failed.size(), 1);
}

void tst_Recorder::fullFileSystemStopsRecording() {
    // A file-size limit fails writes as a full disk does (the program ignores SIGXFSZ too).
    const FileSizeLimit limit(128 * kKiB);
    if (!limit.active())
        QSKIP("no file-size limit can be set here");
    QSignalSpy failed(m_recorder.get(), &Recorder::failed);
    QSignalSpy behind(m_recorder.get(), &Recorder::behindChanged);
    m_recorder->start(place());
    // 640 KiB against a limit of 128 KiB. The recorder's own bound is 100 MiB, so it does not
    // change to a new file before the write fails.
    for (int block = 0; block < 20; ++block)
        emitBlock(kDevice, Direction::FromPeer, RandomBytes(32 * kKiB, quint32(block)));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    // The system's text for EFBIG, the error of a write past the limit, has to be part of the
    // message.
    QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("File too large")),
             qPrintable(failed.at(0).at(0).toString()));
    QVERIFY(!m_recorder->active());
    // ReadingPause holds back both sides while the recorder is behind, so a failed recorder that
    // stayed behind would keep the relay from reading.
    QVERIFY(!m_recorder->behind());
    QVERIFY(waitWritten());
    QCOMPARE(failed.size(), 1);
}

void tst_Recorder::behindUntilTheWriterCatchesUp() {
    // Collects each change with its new value: the test expects one true and then one false, with
    // no flicker between them.
    QSignalSpy behind(m_recorder.get(), &Recorder::behindChanged);
    m_recorder->start(place());
    emit m_events->connectionOpened(kLink, nowUs());
    // Handed over far faster than any disk writes: the same bytes, shared, 48 MiB in all.
    const QByteArray block = RandomBytes(32 * kKiB, 7);
    // Emitted directly because emitBlock() would mark blocks towards a peer as typed. 1536 blocks
    // of 32 KiB make the 48 MiB.
    for (int count = 0; count < 1536; ++count)
        emit m_events->blockPassed(kLink, Direction::ToPeer, block, BlockOrigin::Relayed, nowUs());
    // No event loop has run since the blocks were emitted, so the change to behind has to be
    // signalled during the emitting itself. A relay told only later would go on reading meanwhile.
    QVERIFY(behind.size() >= 1);
    QCOMPARE(behind.at(0).at(0).toBool(), true);
    QVERIFY(m_recorder->behind());
    QTRY_COMPARE_WITH_TIMEOUT(behind.size(), 2, 60000);
    QCOMPARE(behind.at(1).at(0).toBool(), false);
    QVERIFY(!m_recorder->behind());
    m_recorder->stop();
    QVERIFY(waitWritten());
    const QStringList files = ownFiles(folder());
    // Exactly one pair, so neither file reached the 100 MiB at which a new one would begin.
    QCOMPARE(files.size(), 2);
    // Every block is in the capture: 48 MiB and their headers.
    QVERIFY(QFileInfo(folder() + QLatin1Char('/') + files.at(1)).size() > 48 * kMiB);
    QVERIFY(FileBytes(folder() + QLatin1Char('/') + files.at(0)).endsWith(" recording stopped\n"));
}

void tst_Recorder::queueTellsHowLongRecordsWaitUnwritten() {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    // One record serves for each push; the test is about times and not contents. The moments are
    // passed to stalledFor() as arguments, so hours of waiting need no sleep.
    const Record record{nowUs(), Record::BlockPassed{kDevice, Direction::FromPeer,
                                                     BlockOrigin::Relayed, QByteArray(100, 'x')}};
    RecordQueue queue;
    // An idle writer is no stalled one, however long it has had nothing to do.
    QCOMPARE(queue.stalledFor(Clock::now() + 1h), Clock::duration::zero());

    // The queue notes the moment of the push itself, somewhere between these two readings. Asked
    // for afterPush + 10s, it has to answer at least 10s and at most 10s plus the time the push
    // took: with 3 microseconds, between 10 and 10.000003 seconds.
    const Clock::time_point beforePush = Clock::now();
    queue.push(record);
    const Clock::time_point afterPush = Clock::now();
    QVERIFY(queue.stalledFor(afterPush + 10s) >= 10s);
    QVERIFY(queue.stalledFor(afterPush + 10s) <= 10s + (afterPush - beforePush));
    // Taken is not written yet.
    const RecordQueue::Batch batch = queue.take(Clock::now(), 1);
    QCOMPARE(batch.records.size(), std::size_t{1});
    // Still counted from the push: if taking the batch had restarted the count, the answer would
    // be under 10 seconds, as the take came after afterPush.
    QVERIFY(queue.stalledFor(afterPush + 10s) >= 10s);

    // Keeps a record in the queue past the release below. An empty queue would count as idle and
    // answer zero.
    queue.push(record);
    const Clock::time_point beforeRelease = Clock::now();
    // Handing back the batch's cost is what tells the queue that the records are written, and it
    // starts the waiting time anew.
    queue.release(batch.cost);
    const Clock::time_point afterRelease = Clock::now();
    // Records still wait, but the writer has just finished some: it is slow, not stalled.
    QVERIFY(queue.stalledFor(afterRelease + 5s) >= 5s);
    // The upper limit is the telling one: a count still running from either push would exceed it
    // by the time that passed before beforeRelease.
    QVERIFY(queue.stalledFor(afterRelease + 5s) <= 5s + (afterRelease - beforeRelease));

    // A queue given up counts nothing more: neither what the writer still releases, nor what
    // is pushed.
    QVERIFY(!queue.discard());
    // Stands for a writer that comes back late from a hung call, after its queue was given up, and
    // still reports its batch.
    queue.release(batch.cost);
    queue.push(record);
    QCOMPARE(queue.stalledFor(Clock::now() + 1h), Clock::duration::zero());
    QVERIFY(!queue.behind());
}

void tst_Recorder::writerWhoseDiskHangsIsGivenUp() {
    FreezableFileSystem disk;
    // unavailable() gives the reason why no such file system can be had here, and an empty text if
    // there is one.
    if (!disk.unavailable().isEmpty())
        QSKIP(qPrintable(disk.unavailable()));
    const QString records = disk.path() + QStringLiteral("/records");
    QSignalSpy failed(m_recorder.get(), &Recorder::failed);
    QSignalSpy behind(m_recorder.get(), &Recorder::behindChanged);
    m_recorder->start({records, kBase, 100 * kMiB, 2048 * kMiB});
    emit m_events->connectionOpened(kLink, nowUs());
    emitBlock(kLink, Direction::FromPeer, "before");
    // Both files and the first block have to be on the disk before it freezes, so that the hang
    // meets a writer in the middle of a recording and the log's name is already known.
    QTRY_COMPARE_WITH_TIMEOUT(ownFiles(records).size(), 2, 5000);
    const QString log = records + QLatin1Char('/') + ownFiles(records).at(0);
    QTRY_VERIFY_WITH_TIMEOUT(FileBytes(log).contains("|before|"), 5000);

    QVERIFY(disk.freeze(std::chrono::seconds{60}));
    // More than the queue holds before the relay is held back: the writer blocks on the first
    // of them.
    const QByteArray block = RandomBytes(32 * kKiB, 9);
    // 640 blocks of 32 KiB are 20 MiB, emitted without waiting for the writer.
    for (int count = 0; count < 640; ++count)
        emitBlock(kLink, Direction::FromPeer, block);
    QVERIFY(m_recorder->behind());

    // The expected message speaks of 10 seconds without an answer; the 15 allowed here leave some
    // margin for noticing it.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 15000);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("记录文件夹 %1 的磁盘已 10 秒没有响应").arg(records));
    QVERIFY(!m_recorder->active());
    QVERIFY(!m_recorder->behind());
    // One change to behind and one back. Giving up the queue has to lift the state although
    // nothing more was written, or the relay would stay paused for as long as the disk hangs.
    QCOMPARE(behind.size(), 2);
    QCOMPARE(behind.at(1).at(0).toBool(), false);
    // The writer is still in its call: its session stays until the call returns.
    QVERIFY(m_recorder->writing());
    // Makes sure the failure came while the disk was still frozen, not after it had begun to
    // answer again.
    QVERIFY(disk.frozen());
    // Comes after the failure, so it must not reach the log even though the file can be written
    // again after the thaw; the last check looks for it.
    emitBlock(kLink, Direction::FromPeer, "after");

    // Has to come before the wait: the writer's call returns only when the disk answers, and until
    // then writing() stays true.
    disk.thaw();
    QVERIFY(waitWritten());
    QCOMPARE(failed.size(), 1);
    bool wellFormed = false;
    // Read only now that the disk answers. The log has to be well formed although its recording
    // was given up halfway.
    const QList<LoggedRecord> logged = ReadTextLog(FileBytes(log), &wellFormed);
    QVERIFY(wellFormed);
    QCOMPARE(logged.constFirst().heading, QStringLiteral("recording started by relaytest"));
    QVERIFY(FileBytes(log).contains("|before|"));
    QVERIFY(!FileBytes(log).contains("|after|"));
}

// The pauses cross over: a backlog on the link pauses the devices, and a backlog on the devices
// pauses the link. The recorder pauses both, with the devices' signal first.
void tst_Recorder::readingPauseCombinesReasons_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("changes");
    // Steps: L/l link backlogged on/off, D/d devices backlogged, R/r recorder behind. Changes:
    // the signals in order, "D1" for devices paused, "l0" for the link resumed...
    QTest::newRow("link backlog pauses the devices") << "Ll"
                                                     << "D1 D0";
    QTest::newRow("device backlog pauses the link") << "Dd"
                                                    << "L1 L0";
    QTest::newRow("recorder pauses both") << "Rr"
                                          << "D1 L1 D0 L0";
    // L pauses the devices and R adds the link. The small l changes nothing, because the recorder
    // still holds the devices; r then resumes both.
    QTest::newRow("the last reason resumes") << "LRlr"
                                             << "D1 L1 D0 L0";
    // R pauses both, and D and L only add reasons. The small r changes nothing, as each side still
    // has a backlog against it; d then resumes the link and l the devices.
    QTest::newRow("overlapping") << "RDLrdl"
                                 << "D1 L1 L0 D0";
    // The second L, the second R and the second r are silent: a reason is on or off and not
    // counted. The first r resumes only the link, since the link's backlog still holds the
    // devices.
    QTest::newRow("repeats change nothing") << "LLRRrrl"
                                            << "D1 L1 L0 D0";
}

void tst_Recorder::readingPauseCombinesReasons() {
    QFETCH(QString, steps);
    QFETCH(QString, changes);
    ReadingPause pause;
    QStringList seen;
    // Both signals are written into one list, so their order relative to each other is tested and
    // not just their number.
    connect(&pause, &ReadingPause::devicesPausedChanged, this, [&](bool paused) {
        seen.append(paused ? QStringLiteral("D1") : QStringLiteral("D0"));
    });
    connect(&pause, &ReadingPause::linkPausedChanged, this, [&](bool paused) {
        seen.append(paused ? QStringLiteral("L1") : QStringLiteral("L0"));
    });
    for (QChar step : steps) {
        // The case of the letter says whether the reason is set or lifted, and the letter itself
        // which reason.
        const bool on = step.isUpper();
        switch (step.toUpper().toLatin1()) {
        case 'L':
            pause.setLinkBacklogged(on);
            break;
        case 'D':
            pause.setDevicesBacklogged(on);
            break;
        default:
            pause.setRecorderBehind(on);
            break;
        }
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), changes);
    // Checks the state besides the signals: more D1 than D0 means the devices end up paused. The
    // rows above have one of each, so false is expected.
    QCOMPARE(pause.devicesPaused(),
             changes.count(QStringLiteral("D1")) > changes.count(QStringLiteral("D0")));
}

// Provides a QCoreApplication without any GUI, which the waits and queued signals need for their
// event loop. The moc output is included below because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(tst_Recorder)
#include "tst_recorder.moc"
