#include "BuiltPaths.h"
#include "DeadlineWait.h"
#include "LoopbackPeers.h"
#include "NotifySocket.h"
#include "ProgramEnvironment.h"
#include "RecordReaders.h"
#include "ServiceProcess.h"
#include "TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first start comes at the core's first tick, three seconds in.
constexpr int kStartMs = 20000;
constexpr int kWaitMs = 10000;
constexpr qsizetype kMiB = qsizetype{1024} * 1024;

// A device connected once the service's first start has opened its listener.
std::unique_ptr<DeviceClient> connectDevice(ServiceProcess& service, quint16 port) {
    // Replaced by a new client on each pass, since a refused socket does not try again by itself.
    std::unique_ptr<DeviceClient> device;
    const bool connected = QTest::qWaitFor(
        [&] {
            // With the program gone no further client is made. To qWaitFor false means "not yet",
            // so the outer wait still runs out its time before null is returned.
            if (service.process().state() == QProcess::NotRunning)
                return false;
            device = std::make_unique<DeviceClient>(port);
            // A refused attempt is over at once, and the next one follows.
            const QTcpSocket& socket = device->socket();
            // Connecting is asynchronous, so this inner wait runs the event loop until the attempt
            // has succeeded or failed. Without it the outer pass would judge, and replace, a
            // socket still on its way.
            const bool settled = QTest::qWaitFor(
                [&] {
                    return socket.state() != QAbstractSocket::ConnectingState &&
                           socket.state() != QAbstractSocket::HostLookupState;
                },
                kWaitMs);
            return settled && socket.state() == QAbstractSocket::ConnectedState;
        },
        kStartMs);
    // After a timeout the variable may still hold a client that failed; it is discarded and the
    // caller gets null, which has to be checked before use.
    return connected ? std::move(device) : nullptr;
}

// The texts of one side's lines, in order.
QStringList sideTexts(const QStringList& lines, const QString& side) {
    // A line of the other side yields no text and is left out, so the order within a side stays
    // but the order between the sides is lost.
    QStringList texts;
    for (const QString& line : lines)
        if (const std::optional<QString> text = PaneLineText(line, side))
            texts.append(*text);
    return texts;
}

// Whether the texts hold lines that start with the expected ones, in this order (other lines
// may come between).
bool holdsInOrder(const QStringList& texts, const QStringList& expected) {
    // Counts the expected entries met so far; one text can meet one entry at most. For the
    // expected "a", "b", the texts "a1", "x", "b2" move it 0, 1, 1, 2 and hold, while "b2", "a1"
    // stop at 1 and do not. An empty expected list holds for any texts.
    qsizetype next = 0;
    for (const QString& text : texts)
        if (next < expected.size() && text.startsWith(expected.at(next)))
            ++next;
    return next == expected.size();
}

// Nothing a terminal would take as a command: no control byte but the line feed, no C1 control,
// no bidirectional control and no line or paragraph separator.
bool terminalSafe(const QByteArray& bytes) {
    // The cast matters where char is signed: without it the bytes of any non-ASCII character would
    // be negative, fall below 0x20 and be refused. A tab or carriage return is refused too.
    for (const char byte : bytes)
        if ((static_cast<unsigned char>(byte) < 0x20 && byte != '\n') || byte == 0x7f)
            return false;
    // The second pass needs decoded text: U+009B is the two bytes c2 9b in UTF-8, and 9b alone may
    // just as well be part of a harmless character.
    const QString text = QString::fromUtf8(bytes);
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x80 && u <= 0x9f) || u == 0x061c || u == 0x200e || u == 0x200f ||
               u == 0x2028 || u == 0x2029 || (u >= 0x202a && u <= 0x202e) ||
               (u >= 0x2066 && u <= 0x2069);
    });
}

// Gives full paths sorted by name, from this folder alone and not from those below it; a folder
// that does not exist gives an empty list.
QStringList filesIn(const QString& folder, const QString& suffix) {
    QStringList files;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        if (name.endsWith(suffix))
            files.append(folder + QLatin1Char('/') + name);
    return files;
}

// Reads the pipe until the text has come; false when it has not within the time.
bool readUntil(int reader, const QByteArray& text, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Holds the end of what was read before, so that a text split between two reads is still
    // found.
    QByteArray tail;
    std::array<char, 65536> chunk{};
    while (!deadline.hasExpired()) {
        // Sleeps until there is something to read, the writers are gone or the time is up, instead
        // of spinning on an empty pipe.
        pollfd readable{reader, POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(deadline.remainingTime()));
        ssize_t got = 0;
        // Drains the pipe until read() fails because it is empty, which needs a descriptor opened
        // with O_NONBLOCK; a blocking one would wait here beyond the deadline.
        while ((got = ::read(reader, chunk.data(), chunk.size())) > 0) {
            // Keeps as many old bytes as the text is long and adds the new chunk, so memory stays
            // bounded however much passes through.
            tail = tail.right(text.size()) + QByteArray(chunk.data(), got);
            if (tail.contains(text))
                return true;
        }
        // Zero is the end of the pipe: no writer is left and the text can no longer come. A
        // negative result goes back to poll().
        if (got == 0)
            return false;
    }
    return false;
}

// Adds one variable to the common headless environment, replacing a value it may already have;
// callers insert further ones into the result.
QProcessEnvironment environmentWith(const QString& name, const QString& value) {
    QProcessEnvironment environment = HeadlessProgramEnvironment();
    environment.insert(name, value);
    return environment;
}

} // namespace

// The built program run headless: the panes' lines on standard output, the settings file of the
// command line, signals, systemd's notifications, the single-instance guard per settings file,
// and its unit. One service runs for the whole suite; tests that end or re-aim one start their
// own. No test gives a program its default forwarding server long enough to look it up.
class tst_Service : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void commandLine_data();
    void commandLine();
    // Has to stay ahead of the other tests that send through the shared device: it compares
    // everything the server and the device have received so far with its own blocks, and Qt Test
    // runs the slots in the order declared here.
    void paneLinesInOrderWithTheirPrefix();
    void peerBytesShowEscaped_data();
    void peerBytesShowEscaped();
    void secondCopyOnOneSettingsFileIsRefused_data();
    void secondCopyOnOneSettingsFileIsRefused();

    void hangUpReadsTheSettingsAgainAndReaimsTheLink();
    void notifiesSystemd();
    void missingNotifySocketBreaksNothing_data();
    void missingNotifySocketBreaksNothing();
    void endingSignalCompletesTheRecord_data();
    void endingSignalCompletesTheRecord();
    void failuresGoToStandardError();
    void blockedStandardOutputNeverHoldsTheRelay();
    void settingsFileProblemsGiveDefaults_data();
    void settingsFileProblemsGiveDefaults();
    void closedStandardStreamsAreNeverReused();
    void devicesBeyondADesktopDescriptorLimitAreAllTaken();
    void unitPassesSystemdAnalyzeVerify_data();
    void unitPassesSystemdAnalyzeVerify();

private:
    // Declared first and so destroyed last: the shared settings file stays until the service and
    // the peers are gone.
    QTemporaryDir m_folder;
    // Collects the bytes of all tests on the shared service, so a later test compares against what
    // was there before it.
    ServerStandIn m_server;
    QString m_sharedSettings;
    quint16 m_sharedPort = 0;
    // Null until initTestCase has come to it, which cleanupTestCase checks.
    std::unique_ptr<ServiceProcess> m_shared;
    // The one device of the shared service; a test that made the service start again would drop it
    // and break the tests after it.
    std::unique_ptr<DeviceClient> m_device;
};

void tst_Service::initTestCase() {
    QVERIFY(QFile::exists(BuiltPaths::relayExecutable()));
    QVERIFY(m_folder.isValid());
    QVERIFY(m_server.listen());
    // Chosen beforehand because the port has to stand in the settings file before the program
    // starts.
    m_sharedPort = FreeLoopbackPort();
    m_sharedSettings = m_folder.filePath(QStringLiteral("settings/relay.ini"));
    QVERIFY(QDir().mkpath(m_folder.filePath(QStringLiteral("settings"))));
    // The file must be complete before the start below, since the program is given its path on the
    // command line.
    WriteFileBytes(m_sharedSettings, LoopbackSettings(m_sharedPort, m_server.port(), true));
    m_shared = std::make_unique<ServiceProcess>(m_folder.filePath(QStringLiteral("shared")),
                                                QStringLiteral("relay-service-shared"));
    QVERIFY(m_shared->start(
        {QStringLiteral("--headless"), QStringLiteral("--settings"), m_sharedSettings}));
    // Returns once the first start is through, so the tests need not wait for the listener again.
    m_device = connectDevice(*m_shared, m_sharedPort);
    QVERIFY(m_device);
    // The link opens on its own, independent of the device; tests take connection(0) without a
    // check, so it has to be there before the first of them.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.connectionCount(), 1, kWaitMs);
}

void tst_Service::cleanupTestCase() {
    // Qt Test calls this even when initTestCase failed, possibly before the service was made.
    if (!m_shared)
        return;
    QVERIFY(m_shared->endWith(SIGTERM));
    QCOMPARE(m_shared->process().exitCode(), 0);
    // Covers the whole run: anything a test made the shared service write to standard error shows
    // up here, after that test itself has passed.
    QCOMPARE(m_shared->errorText(), QString());
}

void tst_Service::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // What standard output, or else standard error, says.
    QTest::addColumn<QString>("said");

    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                          << QStringLiteral("--headless");
    // The literals around the macro join into one: a space, the version and a line feed. So the
    // version must be a word of its own and end its line.
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << QStringLiteral(" " RELAY_VERSION "\n");
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--bogus")} << 2 << QStringLiteral("'bogus'");
    // The option is the last argument, so there is nothing to take as its value.
    QTest::newRow("missing value")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--settings")} << 2
        << QStringLiteral("'--settings'");
    // Differs from the row before: here a value is given, but it is empty, and it must be refused
    // as well.
    QTest::newRow("empty value") << QStringList{QStringLiteral("--headless"),
                                                QStringLiteral("--settings"), QString()}
                                 << 2 << QStringLiteral("--settings");
    // The message has to name the option that is missing, not the one that was given; the next row
    // asks the same.
    QTest::newRow("settings without headless")
        << QStringList{QStringLiteral("--settings"), QStringLiteral("relay.ini")} << 2
        << QStringLiteral("--headless");
    QTest::newRow("quiet without headless")
        << QStringList{QStringLiteral("--quiet")} << 2 << QStringLiteral("--headless");
    QTest::newRow("stray argument")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("stray")} << 2
        << QStringLiteral("'stray'");
}

// Decided before anything runs: help and the version on standard output, a command line that
// cannot be used in one line on standard error with status 2, and nothing else.
void tst_Service::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const QTemporaryDir folder;
    ServiceProcess program(folder.path(), QStringLiteral("relay-command-line"));
    QVERIFY(program.start(arguments));
    // A program that accepted the line and went on running would not finish in time and fails
    // here.
    QVERIFY(program.process().waitForFinished(kWaitMs));
    // Checked before the code, since the exit code means nothing after a crash.
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), exitCode);
    const QString output = QString::fromUtf8(program.process().readAllStandardOutput());
    const QString errors = program.errorText();
    if (exitCode == 0) {
        QVERIFY2(output.contains(said), qPrintable(output));
        QCOMPARE(errors, QString());
    } else {
        QCOMPARE(output, QString());
        QVERIFY2(errors.contains(said), qPrintable(errors));
        // One line feed in all means one complete line, with no usage text after it.
        QCOMPARE(errors.count(QLatin1Char('\n')), 1);
    }
}

// Standard output shows the panes' lines as the panes would, each stamped with the time and
// its side, a block's line breaks starting lines of their own.
void tst_Service::paneLinesInOrderWithTheirPrefix() {
    // Holds a carriage return and a line feed, so the text shows as two lines while the
    // hexadecimal line has both bytes, 0D0A, in the middle.
    const QByteArray block("hello\r\nworld");
    m_device->send(block);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.received(), block, kWaitMs);
    m_server.connection(0)->write("reply");
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received, QByteArray("reply"), kWaitMs);
    // 7265706C79 is "reply" in hexadecimal. The peers may have the bytes before the line is
    // printed, so this wait comes before the output is taken.
    QVERIFY(m_shared->waitForOutputLine(QStringLiteral("  7265706C79"), kWaitMs));

    const QStringList lines = m_shared->outputLines();
    // Every line so far must carry one side's prefix; text from a block that began a line without
    // one would fail here.
    for (const QString& line : lines)
        QVERIFY2(PaneLineText(line, QStringLiteral("device")) ||
                     PaneLineText(line, QStringLiteral("cloud")),
                 qPrintable(line));
    // The first 23 characters are the stamp, in the form YYYY-MM-DD hh:mm:ss.mmm. Its fields have
    // fixed widths and go from large to small, so comparing the strings compares the times; equal
    // stamps are allowed.
    for (qsizetype index = 1; index < lines.size(); ++index)
        QVERIFY(lines.at(index - 1).left(23) <= lines.at(index).left(23));
    // The space at the end closes the port number: since texts are matched by their start, 5000
    // would otherwise also match 50001.
    const QString devicePeer = QStringLiteral("127.0.0.1 %1 ").arg(m_device->localPort());
    const QStringList deviceTexts = sideTexts(lines, QStringLiteral("device"));
    // Only the first line of the block is indented: "hello" follows two spaces, and "world", after
    // the line break, stands at the margin.
    QVERIFY2(holdsInOrder(deviceTexts,
                          {QStringLiteral("Connect to ") + devicePeer,
                           QStringLiteral("Accept ") + devicePeer, QStringLiteral("--From device "),
                           QStringLiteral("  --string"), QStringLiteral("  hello"),
                           QStringLiteral("world"), QStringLiteral("  --Hex"),
                           QStringLiteral("  68656C6C6F0D0A776F726C64")}),
             qPrintable(deviceTexts.join(QLatin1Char('\n'))));
    // The reply's text is expected without the indent that a device's text has, while its
    // hexadecimal line is indented on both sides.
    const QStringList cloudTexts = sideTexts(lines, QStringLiteral("cloud"));
    QVERIFY2(
        holdsInOrder(cloudTexts, {QStringLiteral("Connect to 127.0.0.1 %1 ").arg(m_server.port()),
                                  QStringLiteral("--From Cloud "), QStringLiteral("reply"),
                                  QStringLiteral("  --Hex"), QStringLiteral("  7265706C79")}),
        qPrintable(cloudTexts.join(QLatin1Char('\n'))));
}

void tst_Service::peerBytesShowEscaped_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    // ESC (1b) and BEL (07) become visible text, while the printable rest, such as "[31m", stays
    // as it is.
    QTest::newRow("escape sequences") << QByteArray("\x1b[31mred\x1b[0m\x1b]0;title\x07")
                                      << QStringLiteral("\\x1b[31mred\\x1b[0m\\x1b]0;title\\x07");
    QTest::newRow("tab, backspace, delete")
        << QByteArray("a\tb\bc\x7f") << QStringLiteral("a\\x09b\\x08c\\x7f");
    // The literal is split because a \x escape takes in every hexadecimal digit that follows:
    // "\x9b2" would be read as one number. The rows below split theirs for the same reason.
    QTest::newRow("C1 controls") << QByteArray("\xc2\x9b"
                                               "2J\xc2\x85")
                                 << QStringLiteral("\\u009b2J\\u0085");
    QTest::newRow("bidirectional override") << QByteArray("abc\xe2\x80\xae"
                                                          "fed")
                                            << QStringLiteral("abc\\u202efed");
    // Covers U+200E, U+200F, U+061C, U+2066 and U+2069, each given as its UTF-8 bytes.
    QTest::newRow("marks and isolates")
        << QByteArray("\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c\xe2\x81\xa6x\xe2\x81\xa9")
        << QStringLiteral("\\u200e\\u200f\\u061c\\u2066x\\u2069");
    // The byte ff cannot occur in UTF-8 and shows as one replacement character; the server must
    // still receive the byte itself.
    QTest::newRow("invalid UTF-8") << QByteArray("ok\xff"
                                                 "done")
                                   << QStringLiteral("ok\uFFFDdone");
    // These are ordinary characters and no control: a backslash followed by "x1b". Doubling the
    // backslash keeps them apart from the shown form of a real ESC in the first row.
    QTest::newRow("backslash doubled")
        << QByteArray("\\x1b[31m \\u202e \\") << QStringLiteral("\\\\x1b[31m \\\\u202e \\\\");
    QTest::newRow("line and paragraph separators") << QByteArray("a\xe2\x80\xa8"
                                                                 "b\xe2\x80\xa9"
                                                                 "c")
                                                   << QStringLiteral("a\\u2028b\\u2029c");
    // The counterpart of the other rows: Chinese characters, and "x1b" without a backslash, have
    // to pass unaltered.
    QTest::newRow("text kept") << QByteArray("温度 21.5 / x1b")
                               << QStringLiteral("温度 21.5 / x1b");
}

// What a device sends reaches the server unchanged, and never reaches the terminal as a
// command: controls, bidirectional controls and line and paragraph separators are shown escaped,
// and a backslash is doubled, so the four characters \x1b from a peer never read as an escaped
// ESC.
void tst_Service::peerBytesShowEscaped() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    // Makes the row's line unique in an output shared by all rows: "C1 controls" gives
    // "C1-controls:".
    const QByteArray marker = QByteArray(QTest::currentDataTag()).replace(' ', '-') + ':';
    // The server keeps the bytes of earlier rows and tests, so the comparison is with these plus
    // the new block.
    const QByteArray before = m_server.received();
    m_device->send(marker + bytes);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.received(), before + marker + bytes, kWaitMs);
    const QString line = QStringLiteral("  ") + QString::fromUtf8(marker) + shown;
    // The line has to equal the expected text as a whole, so an additional character left in it
    // fails as well. It is polled for, since printing may lag behind the relaying.
    QVERIFY(QTest::qWaitFor(
        [&] { return sideTexts(m_shared->outputLines(), QStringLiteral("device")).contains(line); },
        kWaitMs));
    // Looks at the output since the service started, so it also covers the rows and tests before
    // this one.
    QVERIFY(terminalSafe(m_shared->outputLines().join(QLatin1Char('\n')).toUtf8()));
}

void tst_Service::secondCopyOnOneSettingsFileIsRefused_data() {
    QTest::addColumn<QString>("given");

    QTest::newRow("same path") << QStringLiteral("same");
    QTest::newRow("through a link") << QStringLiteral("link");
    QTest::newRow("relative path") << QStringLiteral("relative");
}

// Two copies on one settings file would fight over its ports and records: a copy under another
// name is refused on standard error with a non-zero status, however the file is named to it.
void tst_Service::secondCopyOnOneSettingsFileIsRefused() {
    QFETCH(QString, given);
    const QTemporaryDir folder;
    // Stays as it is for the row "same", which names the file exactly as the running copy was
    // given it.
    QString path = m_sharedSettings;
    if (given == QStringLiteral("link")) {
        // A different path that leads to the same file, so comparing the two names as strings
        // would not find the running copy.
        path = folder.filePath(QStringLiteral("link.ini"));
        QVERIFY(QFile::link(m_sharedSettings, path));
    } else if (given == QStringLiteral("relative")) {
        // Taken from the system's temporary folder, so it names the shared file just for a program
        // whose working folder is that one.
        path = QDir(QDir::tempPath()).relativeFilePath(m_sharedSettings);
    }
    // Gives this copy a name unlike the shared one's, so the refusal must come from the settings
    // file and not from an equal name.
    ServiceProcess second(folder.path(), QStringLiteral("relay-service-second"));
    QVERIFY(second.start({QStringLiteral("--headless"), QStringLiteral("--settings"), path}));
    QVERIFY(second.process().waitForFinished(kWaitMs));
    // A second copy that kept running would already have failed the wait above; this one must also
    // report failure, so that its caller notices.
    QVERIFY(second.process().exitCode() != 0);
    QVERIFY2(second.errorText().contains(QStringLiteral("another copy runs on the settings file")),
             qPrintable(second.errorText()));
    QCOMPARE(second.outputLines(), QStringList());
    // The refusal must leave the copy that was there first untouched.
    QCOMPARE(m_shared->process().state(), QProcess::Running);
}

// SIGHUP reads the settings file beside the executable again and starts again: the devices are
// dropped, the listener opens again and the link goes to the server the file names now.
void tst_Service::hangUpReadsTheSettingsAgainAndReaimsTheLink() {
    const QTemporaryDir folder;
    ServerStandIn first;
    ServerStandIn second;
    // Both servers listen from the beginning, so where the link goes is decided by the settings
    // file alone.
    QVERIFY(first.listen() && second.listen());
    const quint16 localPort = FreeLoopbackPort();
    ServiceProcess service(folder.path(), QStringLiteral("relay-service-reload"));
    WriteFileBytes(service.besideSettings(), LoopbackSettings(localPort, first.port(), false));
    QVERIFY(service.start());
    const std::unique_ptr<DeviceClient> before = connectDevice(service, localPort);
    QVERIFY(before);
    // Shows that the relay is using the first server before the file changes.
    before->send("to the first");
    QTRY_COMPARE_WITH_TIMEOUT(first.received(), QByteArray("to the first"), kWaitMs);

    // Written before the signal is sent, as the signal is what makes the program read the file; in
    // the other order it could read the old server again.
    WriteFileBytes(service.besideSettings(), LoopbackSettings(localPort, second.port(), false));
    ::kill(static_cast<pid_t>(service.pid()), SIGHUP);
    QTRY_COMPARE_WITH_TIMEOUT(second.connectionCount(), 1, kWaitMs);
    // The old link and the device connected before must both be closed; a relay that merely added
    // a link to the second server would fail here.
    QTRY_COMPARE_WITH_TIMEOUT(first.connection(0)->state(), QAbstractSocket::UnconnectedState,
                              kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(before->socket().state(), QAbstractSocket::UnconnectedState, kWaitMs);
    // One attempt without retries is enough, since the waits above have shown that the new start
    // has happened.
    DeviceClient after(localPort);
    QVERIFY(after.waitConnected());
    after.send("to the second");
    QTRY_COMPARE_WITH_TIMEOUT(second.received(), QByteArray("to the second"), kWaitMs);
    // The first server must have received nothing after the change.
    QCOMPARE(first.received(), QByteArray("to the first"));
    QVERIFY(holdsInOrder(sideTexts(service.outputLines(), QStringLiteral("cloud")),
                         {QStringLiteral("Connect to 127.0.0.1 %1 ").arg(first.port()),
                          QStringLiteral("Connect to 127.0.0.1 %1 ").arg(second.port())}));

    QVERIFY(service.endWith(SIGTERM));
    QCOMPARE(service.process().exitCode(), 0);
    QCOMPARE(service.errorText(), QString());
}

// Through a notification socket: while its port is taken, not ready and why; ready once
// listening, the devices and the link's state, the watchdog, a reload, and the way out.
void tst_Service::notifiesSystemd() {
    const QTemporaryDir folder;
    // Bound before the program starts, so that not even its first message is lost.
    NotifySocket notify(folder.filePath(QStringLiteral("notify")));
    QVERIFY(notify.isBound());
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    // Takes the relay's port before the relay can, so that its first start finds the port in use.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, localPort));
    ServiceProcess service(folder.filePath(QStringLiteral("program")),
                           QStringLiteral("relay-service-notify"));
    WriteFileBytes(service.besideSettings(), LoopbackSettings(localPort, server.port(), false));
    QProcessEnvironment environment =
        environmentWith(QStringLiteral("NOTIFY_SOCKET"), notify.path());
    // The variable counts microseconds, so this is one second, and a WATCHDOG=1 message is due
    // well within the wait below.
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
    QVERIFY(service.start({QStringLiteral("--headless")}, environment));

    // The Chinese words say that the port is already in use. The link is expected to be connected
    // all the same, as it does not depend on the listener.
    const QByteArray taken = "STATUS=port " + QByteArray::number(localPort) +
                             " not listening: 端口已被占用; 0 devices connected, server link "
                             "connected";
    QVERIFY(notify.waitFor(taken, kStartMs));
    // Asked once the status above has come, so the program has by then had its chance to announce
    // itself too early.
    QCOMPARE(notify.indexOf("READY=1"), -1);
    holder.close();
    // Nothing tells the program that the port is free again; it has to try again by itself, hence
    // the long wait.
    QVERIFY(notify.waitFor("READY=1", kStartMs));
    DeviceClient device(localPort);
    QVERIFY(device.waitConnected());
    QVERIFY(notify.waitFor("STATUS=1 device connected, server link connected", kWaitMs));
    QVERIFY(notify.waitFor("WATCHDOG=1", kWaitMs));

    // READY=1 has already come once, so the searches below begin behind the messages received so
    // far; otherwise the old one would satisfy them.
    const qsizetype beforeReload = notify.messages().size();
    ::kill(static_cast<pid_t>(service.pid()), SIGHUP);
    QVERIFY(notify.waitFor("RELOADING=1", kWaitMs, beforeReload));
    const qsizetype reloading = notify.indexOf("RELOADING=1", beforeReload);
    // systemd's reload protocol wants the time in the same message as RELOADING=1, so that message
    // itself is searched and not the list.
    QVERIFY(notify.messages().at(reloading).contains("\nMONOTONIC_USEC="));
    // Starting one message behind RELOADING=1 proves the order: ready again after the reload was
    // announced.
    QVERIFY(notify.waitFor("READY=1", kWaitMs, reloading + 1));
    QTRY_COMPARE_WITH_TIMEOUT(device.socket().state(), QAbstractSocket::UnconnectedState, kWaitMs);
    // Looked for behind the reload as well, because a status with no devices may also have been
    // sent before the first device came.
    QVERIFY(notify.waitFor("STATUS=0 devices connected, server link connected", kWaitMs,
                           reloading + 1));

    QVERIFY(service.endWith(SIGTERM));
    QCOMPARE(service.process().exitCode(), 0);
    // Waits although the program has ended, since its last message may still lie unread in the
    // socket.
    QVERIFY(notify.waitFor("STOPPING=1", kWaitMs));
}

void tst_Service::missingNotifySocketBreaksNothing_data() {
    QTest::addColumn<QString>("socket");
    QTest::addColumn<bool>("quiet");

    QTest::newRow("missing path") << QStringLiteral("/nonexistent-tcp-device-relay/notify")
                                  << false;
    // A leading @ stands for a name in Linux's abstract namespace, which has no file. The test's
    // process id keeps the name from meeting one in use.
    QTest::newRow("missing abstract name, quiet")
        << QStringLiteral("@tcp-device-relay-test-nobody-%1")
               .arg(QCoreApplication::applicationPid())
        << true;
}

// A notification socket that is not there changes nothing: the relay relays, reloads and ends
// as without one; --quiet prints no line.
void tst_Service::missingNotifySocketBreaksNothing() {
    QFETCH(QString, socket);
    QFETCH(bool, quiet);
    const QTemporaryDir folder;
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    ServiceProcess service(folder.path(), QStringLiteral("relay-service-no-notify"));
    WriteFileBytes(service.besideSettings(), LoopbackSettings(localPort, server.port(), true));
    QProcessEnvironment environment = environmentWith(QStringLiteral("NOTIFY_SOCKET"), socket);
    // A fifth of a second, so that watchdog messages fall due again and again during the test,
    // with nobody to receive them.
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
    QStringList arguments{QStringLiteral("--headless")};
    if (quiet)
        arguments.append(QStringLiteral("--quiet"));
    QVERIFY(service.start(arguments, environment));

    const std::unique_ptr<DeviceClient> device = connectDevice(service, localPort);
    QVERIFY(device);
    device->send("up");
    QTRY_COMPARE_WITH_TIMEOUT(server.received(), QByteArray("up"), kWaitMs);
    server.connection(0)->write("down");
    QTRY_COMPARE_WITH_TIMEOUT(device->received, QByteArray("down"), kWaitMs);
    ::kill(static_cast<pid_t>(service.pid()), SIGHUP);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 2, kWaitMs);

    QVERIFY(service.endWith(SIGTERM));
    QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.process().exitCode(), 0);
    QCOMPARE(service.errorText(), QString());
    // Quiet must leave standard output empty from start to end; otherwise the server's "down" has
    // to appear among the cloud side's texts.
    if (quiet)
        QCOMPARE(service.outputLines(), QStringList());
    else
        QVERIFY(sideTexts(service.outputLines(), QStringLiteral("cloud"))
                    .contains(QStringLiteral("down")));
}

void tst_Service::endingSignalCompletesTheRecord_data() {
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// SIGTERM and SIGINT end with status 0 after the recorder has completed its files.
void tst_Service::endingSignalCompletesTheRecord() {
    QFETCH(int, signalNumber);
    const QTemporaryDir folder;
    const QString records = folder.filePath(QStringLiteral("records"));
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    ServiceProcess service(folder.filePath(QStringLiteral("program")),
                           QStringLiteral("relay-service-record"));
    // The extra section switches recording on and puts the records into a folder apart from the
    // program's own.
    WriteFileBytes(service.besideSettings(),
                   LoopbackSettings(localPort, server.port(), true,
                                    "[Recording]\nEnabled=1\nFolder=" + records.toUtf8() + '\n'));
    QVERIFY(service.start());
    const std::unique_ptr<DeviceClient> device = connectDevice(service, localPort);
    QVERIFY(device);
    QByteArray sent;
    for (int block = 0; block < 20; ++block) {
        // The blocks grow by one byte each, from 20,000 to 20,019, for 400,190 bytes in all.
        const QByteArray bytes = RandomBytes(20000 + block);
        device->send(bytes);
        sent += bytes;
    }
    // The signal must not overtake the data: once the server has everything, the record owes
    // exactly the bytes in sent.
    QVERIFY(QTest::qWaitFor([&] { return server.received() == sent; }, kWaitMs));

    QVERIFY(service.endWith(signalNumber));
    QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.process().exitCode(), 0);
    const QStringList logs = filesIn(records, QStringLiteral(".log"));
    QCOMPARE(logs.size(), 1);
    const QByteArray log = FileBytes(logs.at(0));
    // The closing line is written last, so a log that ends with it was completed and not cut off
    // by the exit.
    QVERIFY(log.endsWith(" recording stopped\n"));
    bool wellFormed = false;
    QByteArray logged;
    // Joins the bytes of all device records, since TCP may split or merge what was sent: the
    // number of records is open, their content and order are not.
    for (const LoggedRecord& record : ReadTextLog(log, &wellFormed))
        if (record.heading.startsWith(QStringLiteral("from device #")))
            logged += record.bytes;
    QVERIFY(wellFormed);
    QVERIFY(logged == sent);
    // Placed after the checks of the text log, so that those count even where the captures cannot
    // be read.
    if (!TsharkAvailable())
        QSKIP("tshark is not installed: the capture is not read back");
    QVERIFY(CapturesReadWhole(filesIn(records, QStringLiteral(".pcapng"))));
}

// A failure the window would show in its error box is one line on standard error, after the
// time; the relay goes on.
void tst_Service::failuresGoToStandardError() {
    const QTemporaryDir folder;
    const QString blocker = folder.filePath(QStringLiteral("not-a-folder"));
    // An ordinary file in the folder's place makes the recorder fail, whatever rights the user
    // running the test has.
    WriteFileBytes(blocker, "a file where the records' folder should be");
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    ServiceProcess service(folder.filePath(QStringLiteral("program")),
                           QStringLiteral("relay-service-failure"));
    WriteFileBytes(service.besideSettings(),
                   LoopbackSettings(localPort, server.port(), false,
                                    "[Recording]\nEnabled=1\nFolder=" + blocker.toUtf8() + '\n'));
    QVERIFY(service.start());
    // Waits for a line feed, so that the line is complete before it is taken apart.
    QVERIFY(service.waitForError(QStringLiteral("\n"), kStartMs));
    const QStringList lines = service.errorText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    // The Chinese words say that recording has stopped; the name of the file in the way must
    // follow, so that the message tells what failed.
    static const QRegularExpression stamped(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} 记录已停止: .*not-a-folder"));
    QVERIFY2(stamped.match(lines.constFirst()).hasMatch(), qPrintable(lines.constFirst()));
    // The same failure is also shown as a pane line on standard output.
    QVERIFY(service.waitForOutputLine(QStringLiteral("记录已停止: "), kWaitMs));

    // The device comes after the failure, which shows that the relay still accepts and passes data
    // without its recorder.
    const std::unique_ptr<DeviceClient> device = connectDevice(service, localPort);
    QVERIFY(device);
    device->send("still relayed");
    QTRY_COMPARE_WITH_TIMEOUT(server.received(), QByteArray("still relayed"), kWaitMs);
    QVERIFY(service.endWith(SIGTERM));
    QCOMPARE(service.process().exitCode(), 0);
}

// Standard output is a pipe nobody reads: 64 MiB pass each way, unchanged, while it stays
// full, since its lines wait in a bounded queue or are dropped, never the relay. Once it is
// read, a line says how many lines were dropped; once nobody is left to read it, the writing
// stops and the relay goes on.
void tst_Service::blockedStandardOutputNeverHoldsTheRelay() {
    const QTemporaryDir folder;
    const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("stdout")));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // Opened before the program starts: opening the writing end of a named pipe blocks until there
    // is a reader, and O_NONBLOCK keeps this open from waiting for a writer in turn. O_CLOEXEC
    // keeps the descriptor out of the program, which would otherwise hold a reading end itself and
    // never see the last reader leave.
    int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    // Closes the reader when a failed check returns early; after the deliberate close below the
    // variable is -1 and nothing is closed twice.
    const auto closeReader = qScopeGuard([&] {
        if (reader >= 0)
            ::close(reader);
    });
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    ServiceProcess service(folder.filePath(QStringLiteral("program")),
                           QStringLiteral("relay-service-blocked"));
    WriteFileBytes(service.besideSettings(), LoopbackSettings(localPort, server.port(), true));
    service.process().setStandardOutputFile(QFile::decodeName(fifo));
    QVERIFY(service.start());
    const std::unique_ptr<DeviceClient> device = connectDevice(service, localPort);
    QVERIFY(device);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, kWaitMs);

    // The two seeds differ, so blocks that went back to their sender would not pass for the right
    // ones.
    const QByteArray up = RandomBytes(64 * kMiB, 1);
    const QByteArray down = RandomBytes(64 * kMiB, 2);
    device->send(up);
    server.connection(0)->write(down);
    // Compares just the sizes while waiting, since comparing 64 MiB on every poll would slow the
    // transfer under test; the contents are compared once, afterwards.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return server.received().size() >= up.size() &&
                            device->received.size() >= down.size();
                 },
                 kWaitMs),
             "the transfer stalled behind standard output");
    QVERIFY(server.received() == up);
    QVERIFY(device->received == down);
    // Proves that the pipe really was clogged during the transfer. FIONREAD gives the bytes
    // waiting; half the capacity is enough, for instance 32,768 of 65,536, because a pipe's pages
    // need not be filled to the end.
    int waiting = 0;
    QCOMPARE(::ioctl(reader, FIONREAD, &waiting), 0);
    QVERIFY2(waiting >= ::fcntl(reader, F_GETPIPE_SZ) / 2, "standard output was not full");

    // Reading makes room again, and the report on the dropped lines has to come through after the
    // lines still waiting.
    QVERIFY(readUntil(reader, " lines dropped: standard output was not read in time\n", 30000));

    ::close(std::exchange(reader, -1));
    device->send("after the reader left");
    // "after the reader left" has 21 bytes. Their arrival, and status 0 below, show that writing
    // to a pipe without a reader neither ended nor held up the program.
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), up.size() + 21, kWaitMs);
    QVERIFY(service.endWith(SIGTERM));
    QCOMPARE(service.process().exitCode(), 0);
    QCOMPARE(service.errorText(), QString());
}

void tst_Service::settingsFileProblemsGiveDefaults_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");

    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("is a folder");
    QTest::newRow("named pipe") << QStringLiteral("fifo") << QStringLiteral("is a named pipe");
    QTest::newRow("missing file") << QStringLiteral("missing") << QStringLiteral("does not exist");
    // The link itself exists and its target does not, so the message can tell this case from a
    // missing file.
    QTest::newRow("link to nothing")
        << QStringLiteral("dangling") << QStringLiteral("is a link to nothing");
}

// A settings file the service cannot read gives the defaults and one line on standard error;
// a named pipe is never opened, so nothing waits for a writer. Each copy is ended before its
// first start, which would look up the default server.
void tst_Service::settingsFileProblemsGiveDefaults() {
    QFETCH(QString, kind);
    QFETCH(QString, said);
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("relay.ini"));
    // The kind "missing" has no branch: nothing is made, and the path stays free.
    if (kind == QStringLiteral("folder"))
        QVERIFY(QDir().mkdir(path));
    else if (kind == QStringLiteral("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QStringLiteral("dangling"))
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("nothing")), path));
    ServiceProcess service(folder.filePath(QStringLiteral("program")),
                           QStringLiteral("relay-service-settings"));
    QVERIFY(service.start({QStringLiteral("--headless"), QStringLiteral("--settings"), path}));
    QVERIFY(service.waitForError(said, kWaitMs));
    // The problem is reported but does not end the program.
    QCOMPARE(service.process().state(), QProcess::Running);
    QVERIFY(service.endWith(SIGTERM));
    QCOMPARE(service.process().exitCode(), 0);
    const QStringList lines = service.errorText().trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 1);
    // The space after the path makes sure that the file is named in full and followed by what is
    // wrong with it.
    QVERIFY2(lines.constFirst().contains(path + QLatin1Char(' ')), qPrintable(lines.constFirst()));
    QVERIFY(lines.constFirst().endsWith(QStringLiteral(": the defaults apply")));
    // No pane line may appear, which also shows that the copy was ended before it tried to
    // connect.
    QCOMPARE(service.outputLines(), QStringList());
}

// Started with standard input, output and error closed, the service opens /dev/null onto them
// before anything else, so no socket of the relay ever takes their numbers.
void tst_Service::closedStandardStreamsAreNeverReused() {
    const QTemporaryDir folder;
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    ServiceProcess service(folder.path(), QStringLiteral("relay-service-closed"));
    WriteFileBytes(service.besideSettings(), LoopbackSettings(localPort, server.port(), true));
    // bash takes the argument after the script as $0, here the program's path. The three
    // redirections close the streams, and exec puts the program in bash's place under the same
    // process id, which the look into /proc and the signal below depend on.
    QVERIFY(
        service.start({QStringLiteral("-c"), QStringLiteral("exec \"$0\" --headless <&- >&- 2>&-"),
                       service.executable()},
                      {}, QStringLiteral("bash")));
    const std::unique_ptr<DeviceClient> device = connectDevice(service, localPort);
    QVERIFY(device);
    // Data must pass first: by then the listener, the device and the link have their sockets,
    // which would have taken numbers 0 to 2 had these been free.
    device->send("through");
    QTRY_COMPARE_WITH_TIMEOUT(server.received(), QByteArray("through"), kWaitMs);
    // Under /proc each open descriptor is a link to what it refers to, so its target shows what
    // now stands at 0, 1 and 2.
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        QCOMPARE(QFile::symLinkTarget(
                     QStringLiteral("/proc/%1/fd/%2").arg(service.pid()).arg(descriptor)),
                 QStringLiteral("/dev/null"));
    QVERIFY(service.endWith(SIGTERM));
    QCOMPARE(service.process().exitCode(), 0);
}

// Started with a desktop session's soft limit of 1,024 descriptors, the service raises it to
// the hard one: 1,500 devices connecting at once are all taken, and every block reaches the
// server. A write to a reader that went away fails instead of ending the program.
void tst_Service::devicesBeyondADesktopDescriptorLimitAreAllTaken() {
    constexpr int kDevices = 1500;
    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    // The bound is 2 * 1,500 + 200 = 3,200 descriptors. The service inherits the hard limit from
    // this process, so a lower one would make the test fail for reasons outside the program.
    if (limit.rlim_max < 2 * kDevices + 200)
        QSKIP("the hard limit of open descriptors here is below what 1,500 devices need");
    // The test holds the 1,500 client ends itself, so it raises its own soft limit too.
    limit.rlim_cur = limit.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    const QTemporaryDir folder;
    ServerStandIn server;
    QVERIFY(server.listen());
    const quint16 localPort = FreeLoopbackPort();
    ServiceProcess service(folder.path(), QStringLiteral("relay-service-descriptors"));
    WriteFileBytes(service.besideSettings(), LoopbackSettings(localPort, server.port(), false));
    // -S lowers the soft limit alone; the hard one stays, so the program has something to raise it
    // to. exec keeps the process id.
    QVERIFY(service.start({QStringLiteral("-c"),
                           QStringLiteral("ulimit -Sn 1024 && exec \"$0\" --headless"),
                           service.executable()},
                          {}, QStringLiteral("bash")));
    std::vector<std::unique_ptr<DeviceClient>> devices;
    // The first device waits for the listener with retries; the others can then connect in one
    // attempt each.
    devices.push_back(connectDevice(service, localPort));
    QVERIFY(devices.front());
    const QString status =
        QString::fromLatin1(FileBytes(QStringLiteral("/proc/%1/status").arg(service.pid())));
    // SigIgn is a hexadecimal mask of the ignored signals in which signal n has bit n - 1. With
    // SIGPIPE as 13 that is bit 12, the value 1000.
    static const QRegularExpression ignored(QStringLiteral("SigIgn:\\s*([0-9a-f]+)"));
    const quint64 ignoredMask = ignored.match(status).captured(1).toULongLong(nullptr, 16);
    QVERIFY(ignoredMask & (quint64{1} << (SIGPIPE - 1)));

    // Making the clients without waiting in between is what lets them arrive together.
    for (int index = 1; index < kDevices; ++index)
        devices.push_back(std::make_unique<DeviceClient>(localPort));
    VERIFY_BY_DEADLINE(std::all_of(devices.begin(), devices.end(),
                                   [](const auto& device) {
                                       return device->socket().state() ==
                                              QAbstractSocket::ConnectedState;
                                   }),
                       kStartMs);
    QList<QByteArray> blocks;
    for (int index = 0; index < kDevices; ++index) {
        // Each block is its number padded to 32 bytes, so 7 becomes 31 times # and a 7. All are
        // different, and the equal length lets the server's stream be cut apart again.
        blocks.append(QByteArray::number(index).rightJustified(32, '#'));
        devices[static_cast<std::size_t>(index)]->send(blocks.constLast());
    }
    // Waits for 48,000 bytes, 32 from each of the 1,500 devices.
    COMPARE_BY_DEADLINE(server.received().size(), qsizetype{32} * kDevices, 60000);
    QList<QByteArray> arrived;
    // The cut holds because a block must reach the server in one piece; if two were mixed, the
    // pieces would match no block sent.
    for (qsizetype at = 0; at < server.received().size(); at += 32)
        arrived.append(server.received().mid(at, 32));
    // The order between devices is open, so both lists are sorted; a lost, doubled or damaged
    // block still makes them differ.
    std::sort(arrived.begin(), arrived.end());
    std::sort(blocks.begin(), blocks.end());
    QCOMPARE(arrived, blocks);
    devices.clear();
    QVERIFY(service.endWith(SIGTERM));
    QCOMPARE(service.process().exitCode(), 0);
}

void tst_Service::unitPassesSystemdAnalyzeVerify_data() {
    // A drop-in for the instance "test", none when empty.
    QTest::addColumn<QByteArray>("dropIn");
    // What systemd says of it; empty when it says nothing.
    QTest::addColumn<QString>("said");

    QTest::newRow("the unit alone") << QByteArray() << QString();
    // A credential given with an absolute path must draw no remark.
    QTest::newRow("with the control token's credential, as the README gives it")
        << QByteArray("[Service]\nLoadCredential=control-token:/etc/tcp-device-relay/test.token\n")
        << QString();
    // Shows that the drop-in is read at all.
    QTest::newRow("a credential from a relative path is said to be wrong")
        << QByteArray("[Service]\nLoadCredential=control-token:relative/test.token\n")
        << QStringLiteral("Credential source \"relative/test.token\" not valid");
}

// The unit, aimed at the built program, passes systemd's own check without a warning, and so
// does the drop-in that gives an instance the control interface's token.
void tst_Service::unitPassesSystemdAnalyzeVerify() {
    QFETCH(QByteArray, dropIn);
    QFETCH(QString, said);
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
        QSKIP("systemd-analyze is not installed");
    const QTemporaryDir folder;
    const QString plain = folder.filePath(QStringLiteral("relay-test-plain.service"));
    // Tried first as a probe: where even this unit fails, the cause is the machine and not the
    // relay's unit, and the test is skipped.
    WriteFileBytes(plain, "[Service]\nExecStart=/bin/true\n");
    QProcess check;
    check.start(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), plain});
    QVERIFY(check.waitForFinished(kWaitMs));
    if (check.exitCode() != 0)
        QSKIP(
            qPrintable(QStringLiteral("systemd-analyze verify fails here even on a plain unit: ") +
                       QString::fromUtf8(check.readAllStandardError())));

    // The name with nothing after the @ makes it a template, from which systemd derives the
    // instance "test" that is checked below.
    QVERIFY(QFile::copy(BuiltPaths::testUnit(),
                        folder.filePath(QStringLiteral("tcp-device-relay@.service"))));
    if (!dropIn.isEmpty()) {
        // systemd reads drop-ins for an instance from a folder with the instance's full name and
        // ".d", next to the unit.
        const QString dropIns = folder.filePath(QStringLiteral("tcp-device-relay@test.service.d"));
        QVERIFY(QDir().mkdir(dropIns));
        WriteFileBytes(dropIns + QStringLiteral("/control-token.conf"), dropIn);
    }
    QProcess verify;
    verify.start(QStringLiteral("systemd-analyze"),
                 {QStringLiteral("verify"),
                  folder.filePath(QStringLiteral("tcp-device-relay@test.service"))});
    QVERIFY(verify.waitForFinished(kWaitMs));
    const QString answer =
        QString::fromUtf8(verify.readAllStandardError() + verify.readAllStandardOutput());
    // Must hold in the row with the relative path as well: systemd warns about that line and
    // ignores it, so the status alone would not show the mistake.
    QVERIFY2(verify.exitCode() == 0, qPrintable(answer));
    // Looks for the unit's own name instead of an empty answer, since systemd may have remarks on
    // other units of the machine.
    if (said.isEmpty())
        QVERIFY2(!answer.contains(QStringLiteral("tcp-device-relay@")), qPrintable(answer));
    else
        QVERIFY2(answer.contains(said), qPrintable(answer));
}

QTEST_MAIN(tst_Service)
#include "tst_service.moc"
