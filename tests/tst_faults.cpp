#include "DeadlineWait.h"
#include "EventLog.h"
#include "LinkedCore.h"
#include "LoopbackPeers.h"

#include "fault/FaultLine.h"
#include "platform/Connection.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/ConnectionLedger.h"
#include "relay/FaultEngine.h"
#include "relay/SupervisionTimer.h"
#include "settings/FaultSettings.h"

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// A ceiling for one wait, not a pause: polling goes on as soon as its condition holds, so a
// generous value costs time just when something fails. The tests that move the largest amounts use
// 30000 instead.
constexpr int kWaitMs = 10000;

// Where a message typed by hand goes.
enum class TypedFor { ChosenDevice, DeviceOfTheReplies, Server };

// The name is a fallback for lines that carry no name= of their own, so tests that later remove
// "F" depend on the default here. A line the parser rejects throws Failure, which is not caught
// here and so ends the calling test.
void addFault(RelayCore& core, const QString& line, const QString& name = QStringLiteral("F")) {
    core.faults().add(ParseFaultLine(line, name));
}

// Looks for the text inside the lines, not for a whole line equal to it, because pane and event
// lines carry more around the part a test cares about. An empty list gives false.
bool anyLineContains(const QStringList& lines, const QString& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.contains(text); });
}

// Records of 16 bytes, each carrying its number, so the receiving end can tell when each one
// arrived however the stream was cut.
QByteArray record(quint32 number) {
    // Record 42 becomes "00000042" followed by eight dots. The length stays 16 while the number
    // has at most eight digits; a ninth would lengthen the record and shift the ones after it,
    // since the receiver finds records by position alone.
    QByteArray bytes(16, '.');
    bytes.replace(0, 8, QByteArray::number(number).rightJustified(8, '0'));
    return bytes;
}

// When each record reached the device, from the bytes it has received so far.
class RecordArrivals final : public QObject {
public:
    // The device and the clock are held by reference and must outlive this object; passing this as
    // the context ends the connection when the object goes. The count of arrivals doubles as the
    // index of the next record, so received must keep its bytes from the start. One read may
    // complete several records or none: with one noted and 40 bytes received, the loop takes the
    // second at offset 16 and stops, because a third needs 48.
    RecordArrivals(DeviceClient& device, const QElapsedTimer& clock) {
        connect(&device.socket(), &QTcpSocket::readyRead, this, [this, &device, &clock] {
            while (device.received.size() >= (arrivedMs.size() + 1) * 16) {
                numbers.append(device.received.mid(arrivedMs.size() * 16, 8).toUInt());
                arrivedMs.append(clock.nsecsElapsed() / 1e6);
            }
        });
    }
    // The two lists grow together, so the same index in both means the same arrival. Times are
    // milliseconds with a fraction, taken from the nanosecond clock, because whole milliseconds
    // would be coarse against a tolerance of 3 ms.
    QList<double> arrivedMs;
    QList<quint32> numbers;
};

// A relay with its link up to the server stand-in and one device in its list.
struct RelayWithDevice {
    // Waiting for the server's side of the link matters as much as starting the relay: the tests
    // take server.connection(0) straight after this call, and that entry is there once the server
    // has counted a connection. A relay that fails to start or a device that fails to connect
    // gives false.
    bool start() {
        if (!relay.start())
            return false;
        device = relay.connectDevice();
        return device &&
               QTest::qWaitFor([this] { return relay.server.connectionCount() == 1; }, kWaitMs);
    }

    // Declared before the device, so it is destroyed after it: the device's socket closes while
    // the relay still exists.
    LinkedCore relay{false};
    std::unique_ptr<DeviceClient> device;
};

// The value that the given share of the values does not exceed.
double quantile(QList<double> values, double share) {
    // Sorts its own copy, leaving the caller's list in order of arrival. The position is cut down
    // to a whole index: for 200 values a share of 0.5 gives 99.5 and so index 99, and 0.8 gives
    // 159.2 and so index 159. The list must not be empty.
    std::sort(values.begin(), values.end());
    return values.at(static_cast<qsizetype>(share * static_cast<double>(values.size() - 1)));
}

} // namespace

// The slots ending in _data supply the rows for the test of the same name. Tests that need a relay
// create it as a local, so faults, counts, seeds and connections do not carry over from one row or
// test to the next.
class tst_Faults : public QObject {
    Q_OBJECT

private slots:
    void linesReadBackAsTheSameFault_data();
    void linesReadBackAsTheSameFault();
    void badLinesSayWhatIsWrong_data();
    void badLinesSayWhatIsWrong();
    void settingsSectionSkipsBadLinesAndKeepsTheRest();
    void latencyDelaysEachBlockFromWhenItWasRead_data();
    void latencyDelaysEachBlockFromWhenItWasRead();
    void bandwidthKeepsToItsRate_data();
    void bandwidthKeepsToItsRate();
    void slicerSendsPiecesWithinTheirRange();
    void holdKeepsWhatComesUntilItEnds_data();
    void holdKeepsWhatComesUntilItEnds();
    void cutAndResetEndTheConnection_data();
    void cutAndResetEndTheConnection();
    void linkHeldDownDropsWhatComesAndSaysWhy();
    void flappingLinkGoesDownAndComesBack();
    void refusedDevicesAreKeptOut_data();
    void refusedDevicesAreKeptOut();
    void corruptFlipsExactlyThePromisedBytes();
    void probabilityIsDrawnPerConnectionFromTheSeed();
    void longLatencyHoldsTheServerBackInsteadOfGrowing();
    void faultsComingAndGoingLoseNoByte();
    void heldBytesGoWithTheConnectionThatEnds();
    void delayedBlocksOfAnEndedSenderStillArrive_data();
    void delayedBlocksOfAnEndedSenderStillArrive();
    void typedMessageKeepsItsPlaceBehindHeldBackBlocks_data();
    void typedMessageKeepsItsPlaceBehindHeldBackBlocks();
    void changingAFaultKeepsWhatItsValuesStillHold_data();
    void changingAFaultKeepsWhatItsValuesStillHold();
};

// The second column is the full form the writer must produce, not a copy of the input. A direction
// left out is written as "both", the fallback name is added, and a disabled fault has enabled=0
// after its name, whatever the input left unsaid.
void tst_Faults::linesReadBackAsTheSameFault_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("written");
    QTest::newRow("latency") << "latency link toward-device delay=800 jitter=200"
                             << "latency link toward-device delay=800 jitter=200 name=F";
    QTest::newRow("bandwidth, one device by address and port, probability")
        << "bandwidth device=127.0.0.1:5000 both rate=100 p=0.25"
        << "bandwidth device=127.0.0.1:5000 both rate=100 p=0.25 name=F";
    QTest::newRow("slicer, by connection number")
        << "slicer device=#7 toward-server size=100 variation=20 gap=10 name=pieces"
        << "slicer device=#7 toward-server size=100 variation=20 gap=10 name=pieces";
    QTest::newRow("hold, direction left out, disabled") << "hold devices enabled=0"
                                                        << "hold devices both name=F enabled=0";
    QTest::newRow("cut by bytes") << "cut link both after-bytes=1000"
                                  << "cut link both after-bytes=1000 name=F";
    QTest::newRow("reset by time or bytes")
        << "reset devices toward-server after-ms=5000 after-bytes=10"
        << "reset devices toward-server after-ms=5000 after-bytes=10 name=F";
    QTest::newRow("link down") << "link-down duration=60000"
                               << "link-down duration=60000 name=F";
    QTest::newRow("flapping link") << "link-down down=3000 up=2000"
                                   << "link-down down=3000 up=2000 name=F";
    QTest::newRow("accept and close") << "refuse-devices mode=close"
                                      << "refuse-devices mode=close name=F";
    QTest::newRow("corrupt") << "corrupt device=10.0.0.5 toward-device every=3 bytes=2"
                             << "corrupt device=10.0.0.5 toward-device every=3 bytes=2 name=F";
}

void tst_Faults::linesReadBackAsTheSameFault() {
    QFETCH(QString, line);
    QFETCH(QString, written);
    const FaultSpec fault = ParseFaultLine(line, QStringLiteral("F"));
    QCOMPARE(FaultLineOf(fault), written);
    // The fallback differs on purpose. The first parse gave the fault the name F, so equality here
    // shows that the name in the written line wins over the fallback; with F again, a writer that
    // dropped the name would go unnoticed.
    QCOMPARE(ParseFaultLine(written, QStringLiteral("other")), fault);
}

// The second column is a fragment the message must contain, mostly the offending value or the name
// of what is missing, so the wording around it may change freely. Some rows sit on a boundary: a
// variation equal to the size would allow a piece of 0 bytes, and "nan" needs its own row because
// comparisons such as p > 1 are false for it.
void tst_Faults::badLinesSayWhatIsWrong_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("saying");
    QTest::newRow("empty") << "  "
                           << "空";
    QTest::newRow("unknown kind") << "slowness link delay=5"
                                  << "slowness";
    QTest::newRow("unknown value") << "latency link delay=5 speed=3"
                                   << "speed";
    QTest::newRow("value of another kind") << "latency link delay=5 rate=3"
                                           << "rate";
    QTest::newRow("negative") << "latency link delay=-5"
                              << "-5";
    QTest::newRow("not a number") << "latency link delay=5ms"
                                  << "5ms";
    QTest::newRow("huge") << "latency link delay=99999999999"
                          << "99999999999";
    QTest::newRow("zero rate") << "bandwidth link rate=0"
                               << "rate";
    QTest::newRow("missing value") << "latency link"
                                   << "delay";
    QTest::newRow("no target") << "latency delay=5"
                               << "link";
    QTest::newRow("probability over 1") << "hold link p=1.5"
                                        << "1.5";
    QTest::newRow("probability not a number") << "hold link p=nan"
                                              << "nan";
    QTest::newRow("jitter over delay") << "latency link delay=5 jitter=6"
                                       << "jitter";
    QTest::newRow("variation over size") << "slicer link size=5 variation=5"
                                         << "variation";
    QTest::newRow("cut without a limit") << "cut link"
                                         << "after";
    QTest::newRow("flapping cut short") << "link-down down=1000"
                                        << "up";
    QTest::newRow("device not an address") << "hold device=nowhere"
                                           << "nowhere";
    QTest::newRow("device port out of range") << "hold device=127.0.0.1:70000"
                                              << "70000";
    QTest::newRow("same value twice") << "latency link delay=5 delay=6"
                                      << "delay";
    QTest::newRow("link down with a target") << "link-down link"
                                             << "link";
    QTest::newRow("empty name") << "hold link name="
                                << "名称";
}

void tst_Faults::badLinesSayWhatIsWrong() {
    QFETCH(QString, line);
    QFETCH(QString, saying);
    try {
        ParseFaultLine(line, QStringLiteral("F"));
        // Reached when the parser took the line without throwing. An exception of a type other
        // than Failure is not handled below, so the test also fixes the type callers have to
        // catch.
        QFAIL("the line was taken");
    } catch (const Failure& failure) {
        QVERIFY2(failure.message().contains(saying), qPrintable(failure.message()));
    }
}

// A bad line is named once in each pane and skipped; the good ones act; saving writes them
// back in their line form and leaves the rest of the file as it was.
void tst_Faults::settingsSectionSkipsBadLinesAndKeepsTheRest() {
    // Two of the four lines are bad: Fault2 has an unknown direction, and Fault3 asks for the name
    // that the first line already took from its key. Fault4 is absent, so Fault5 also shows that a
    // gap in the numbers does not end the reading.
    LinkedCore relay(false, "[Faults]\nSeed=42\nFault1=hold link toward-device\n"
                            "Fault2=latency link toward-dev\nFault3=hold devices name=Fault1\n"
                            "Fault5=cut devices after-bytes=10 name=last\n");
    const QList<FaultStatus> faults = relay.core().faults().faults();
    QCOMPARE(faults.size(), 2);
    QCOMPARE(faults.at(0).definition.name, QStringLiteral("Fault1"));
    QCOMPARE(faults.at(1).definition.name, QStringLiteral("last"));
    QCOMPARE(relay.core().faults().seed(), quint64{42});
    // Both panes are checked because the problems concern the settings as a whole and not one side
    // of the relay; two complaints are expected in either, one per bad line.
    for (const Pane pane : {Pane::Device, Pane::Cloud}) {
        const QStringList lines = LoggedLines(relay.output(), pane);
        QCOMPARE(lines.filter(QStringLiteral("--故障设置有误")).size(), 2);
        QVERIFY(anyLineContains(lines, QStringLiteral("Fault2=latency link toward-dev")));
        QVERIFY(
            anyLineContains(lines, QStringLiteral("Fault3=hold devices name=Fault1: 名称 Fault1")));
    }

    // Leaves "last", read from Fault5, followed by the new "slow". Saving numbers the faults
    // afresh from their places in the list, so they must come out as Fault1 and Fault2.
    relay.core().faults().remove(QStringLiteral("Fault1"));
    addFault(relay.core(), QStringLiteral("latency link toward-device delay=800 jitter=200"),
             QStringLiteral("slow"));
    relay.core().saveFaults();
    const QByteArray saved = relay.fixture.settingsBytes();
    QVERIFY(saved.contains("[Remote]") || saved.contains("Port"));
    QVERIFY(saved.contains("Seed=42"));
    QVERIFY(saved.contains("Fault1=cut devices both after-bytes=10 name=last"));
    QVERIFY(saved.contains("Fault2=latency link toward-device delay=800 jitter=200 name=slow"));
    // Old keys with higher numbers have to go. Had Fault5 stayed, the next start would find "last"
    // twice, once under its new number and once under the old.
    QVERIFY(!saved.contains("Fault3=hold"));
    QVERIFY(!saved.contains("Fault5=cut"));

    // Reads the file again through the settings reader, which shows that what was saved is free of
    // problems for the code that loads it, and not just that it has the expected text.
    const FaultSettings read = ReadFaultSettings(relay.fixture.settingsPath());
    QVERIFY(read.problems.isEmpty());
    QCOMPARE(read.faults.size(), 2);
    QCOMPARE(read.faults.at(1).delayMs, qint64{800});
}

void tst_Faults::latencyDelaysEachBlockFromWhenItWasRead_data() {
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("jitterMs");
    QTest::newRow("50 ms") << 50 << 0;
    QTest::newRow("300 ms") << 300 << 0;
    QTest::newRow("100 ms, jitter 40 ms") << 100 << 40;
}

// Records leave the server every 5 ms; each must reach the device the set delay later, give or
// take the jitter, never before, in order.
void tst_Faults::latencyDelaysEachBlockFromWhenItWasRead() {
    QFETCH(int, delayMs);
    QFETCH(int, jitterMs);
    RelayWithDevice fixture;
    QVERIFY(fixture.start());
    LinkedCore& relay = fixture.relay;
    std::unique_ptr<DeviceClient>& device = fixture.device;
    addFault(
        relay.core(),
        QStringLiteral("latency link toward-device delay=%1 jitter=%2").arg(delayMs).arg(jitterMs));

    constexpr int kRecords = 200;
    QElapsedTimer clock;
    clock.start();
    // Must be created before the readyRead connection further down. Qt calls slots in the order
    // they were connected, so the arrival is already noted when the other slot compares the count
    // and ends the loop.
    RecordArrivals arrivals(*device, clock);
    QList<double> sentMs;
    QTcpSocket& server = *relay.server.connection(0);
    // The waits of the test library sleep between their rounds of events, which would make
    // the relay's timers late: a plain event loop runs until the last record has arrived.
    QEventLoop loop;
    QTimer pace;
    // The records have to leave at an even pace near 5 ms; a coarse timer lets Qt shift its
    // firing, which would bunch them together.
    pace.setTimerType(Qt::PreciseTimer);
    // The record's number is the size of the list before its time is appended, so the sending time
    // of record n is at index n. Flushing hands the bytes to the system at once instead of when
    // the loop next gets to the socket, so the time noted is close to the real sending.
    connect(&pace, &QTimer::timeout, &loop, [&] {
        server.write(record(static_cast<quint32>(sentMs.size())));
        server.flush();
        sentMs.append(clock.nsecsElapsed() / 1e6);
        if (sentMs.size() == kRecords)
            pace.stop();
    });
    connect(&device->socket(), &QTcpSocket::readyRead, &loop, [&] {
        if (arrivals.arrivedMs.size() == kRecords)
            loop.quit();
    });
    // Ends the loop if records go missing. The comparison of the count then fails with the number
    // that did arrive, and it has to come before the lists are read by index, which would
    // otherwise run past their end.
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    pace.start(5);
    loop.exec();
    QCOMPARE(arrivals.arrivedMs.size(), kRecords);

    QList<double> delays;
    for (int i = 0; i < kRecords; ++i) {
        // Matching numbers show that the order was kept, and they also make the subtraction below
        // meaningful, as it pairs a sending and an arrival by index.
        QCOMPARE(arrivals.numbers.at(i), static_cast<quint32>(i));
        delays.append(arrivals.arrivedMs.at(i) - sentMs.at(i));
    }
    const double fastest = *std::min_element(delays.begin(), delays.end());
    // The lower bound has no allowance, since a busy machine can make a block late but not early.
    // For a delay of 100 with a jitter of 40 the fastest record may take no less than 60 ms.
    QVERIFY2(fastest >= delayMs - jitterMs, qPrintable(QString::number(fastest)));
    if (jitterMs == 0) {
        // Without jitter the middle value is a fair measure, because a few late records do not
        // move it: for a delay of 50 it must lie between 47 and 53 ms. With jitter, blocks kept in
        // order wait for slower ones ahead of them, which pushes the middle up, so just an upper
        // bound is checked there: 100 + 40 + 20 = 160 ms.
        const double middle = quantile(delays, 0.5);
        QVERIFY2(qAbs(middle - delayMs) <= 3, qPrintable(QString::number(middle)));
    } else {
        // Four records in five come within what the jitter allows, give or take what a busy
        // machine delays a timer. The suites run four at a time on two processors: a pause of
        // the relay's thread there makes every record of those milliseconds late in a row.
        constexpr int kSchedulingMarginMs = 20;
        const double mostly = quantile(delays, 0.8);
        QVERIFY2(mostly <= delayMs + jitterMs + kSchedulingMarginMs,
                 qPrintable(QString::number(mostly)));
    }
}

void tst_Faults::bandwidthKeepsToItsRate_data() {
    QTest::addColumn<int>("rateKBps");
    QTest::newRow("100 kB/s") << 100;
    QTest::newRow("5 MB/s") << 5000;
}

// Over 5 s, the device gets the set rate within a tenth, every byte intact.
void tst_Faults::bandwidthKeepsToItsRate() {
    QFETCH(int, rateKBps);
    RelayWithDevice fixture;
    QVERIFY(fixture.start());
    LinkedCore& relay = fixture.relay;
    std::unique_ptr<DeviceClient>& device = fixture.device;
    addFault(relay.core(), QStringLiteral("bandwidth link toward-device rate=%1").arg(rateKBps));

    // Seven seconds' worth at the set rate for a measurement of five, so the supply does not run
    // dry while the rate is taken. At 100 kB/s that is 700000 bytes.
    const QByteArray sent = RandomBytes(qint64{rateKBps} * 1000 * 7);
    relay.server.connection(0)->write(sent);
    // Measuring starts after the first bytes have come, and what arrived up to then is subtracted,
    // so neither the start of the flow nor an initial burst counts towards the rate.
    VERIFY_BY_DEADLINE(!device->received.isEmpty(), kWaitMs);
    QElapsedTimer clock;
    clock.start();
    const qsizetype before = device->received.size();
    QTest::qWait(5000);
    // Bytes per second divided by 1000 gives the unit of the fault line: 500000 bytes in 5 s make
    // 100, and 90 to 110 would pass.
    const double rate = (device->received.size() - before) / (clock.nsecsElapsed() / 1e9) / 1000;
    QVERIFY2(qAbs(rate - rateKBps) <= rateKBps / 10.0, qPrintable(QString::number(rate)));
    // Lifts the limit so the remaining two seconds' worth or so comes through quickly, and shows
    // that the blocks still waiting under the fault are passed on when it is removed.
    relay.core().faults().remove(QStringLiteral("F"));
    COMPARE_BY_DEADLINE(device->received.size(), sent.size(), kWaitMs);
    QVERIFY(device->received == sent);
}

// Each piece arrives by itself (a gap lies between them) within size ± variation.
void tst_Faults::slicerSendsPiecesWithinTheirRange() {
    RelayWithDevice fixture;
    QVERIFY(fixture.start());
    LinkedCore& relay = fixture.relay;
    std::unique_ptr<DeviceClient>& device = fixture.device;
    addFault(relay.core(),
             QStringLiteral("slicer devices toward-server size=100 variation=20 gap=20"));
    QList<qsizetype> reads;
    QTcpSocket& server = *relay.server.connection(0);
    // The size of a piece is the total received so far less the pieces already noted. This counts
    // on the gap of 20 ms to keep two pieces from being read as one, which would show up as a size
    // over 120.
    connect(&server, &QTcpSocket::readyRead, this, [&] {
        reads.append(relay.server.received(0).size() -
                     std::accumulate(reads.begin(), reads.end(), qsizetype{0}));
    });

    const QByteArray sent = RandomBytes(1000);
    device->send(sent);
    COMPARE_BY_DEADLINE(relay.server.received(0).size(), sent.size(), kWaitMs);
    QCOMPARE(relay.server.received(0), sent);
    // Pieces of at most 120 bytes cannot carry 1000 bytes in fewer than nine reads; the
    // whole-number division asks for eight. The last read is left out of the size check below
    // because it holds whatever remains and may be shorter than 80.
    QVERIFY2(reads.size() >= 1000 / 120, qPrintable(QString::number(reads.size())));
    for (qsizetype i = 0; i + 1 < reads.size(); ++i)
        QVERIFY2(reads.at(i) >= 80 && reads.at(i) <= 120, qPrintable(QString::number(reads.at(i))));
}

// The second column tells whether the test has to remove the fault itself or the fault's own
// duration ends it.
void tst_Faults::holdKeepsWhatComesUntilItEnds_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("removed");
    QTest::newRow("until removed") << "hold link toward-device" << true;
    QTest::newRow("for 400 ms") << "hold link toward-device duration=400" << false;
}

void tst_Faults::holdKeepsWhatComesUntilItEnds() {
    QFETCH(QString, line);
    QFETCH(bool, removed);
    RelayWithDevice fixture;
    QVERIFY(fixture.start());
    LinkedCore& relay = fixture.relay;
    std::unique_ptr<DeviceClient>& device = fixture.device;
    addFault(relay.core(), line);
    QTcpSocket& server = *relay.server.connection(0);
    server.write("first ");
    // The pause separates the writes so the relay can read them as two blocks, whose order after
    // the hold is then checked. Together with the next pause it makes 300 ms, still inside the 400
    // ms of the timed row, so the device must have nothing yet in either row.
    QTest::qWait(50);
    server.write("second");
    QTest::qWait(250);
    QVERIFY(device->received.isEmpty());
    const QStringList cloud = LoggedLines(relay.output(), Pane::Cloud);
    QVERIFY(anyLineContains(cloud, QStringLiteral("--故障 [F] 暂停")));
    if (removed)
        relay.core().faults().remove(QStringLiteral("F"));
    COMPARE_BY_DEADLINE(device->received, QByteArray("first second"), kWaitMs);
    QVERIFY(anyLineContains(LoggedLines(relay.output(), Pane::Cloud), QStringLiteral("结束")));
}

// The number is how many of the 1200 bytes sent must reach the server: 1000 where the fault counts
// bytes, and the full 1200 where it waits 300 ms, since both sends are long done by then.
void tst_Faults::cutAndResetEndTheConnection_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("reachingServer");
    QTest::addColumn<bool>("reset");
    QTest::newRow("cut after bytes")
        << "cut devices toward-server after-bytes=1000" << 1000 << false;
    QTest::newRow("reset after bytes")
        << "reset devices toward-server after-bytes=1000" << 1000 << true;
    QTest::newRow("cut after time") << "cut devices both after-ms=300" << 1200 << false;
    QTest::newRow("reset after time") << "reset devices both after-ms=300" << 1200 << true;
}

// The device's connection ends where the fault says, with the bytes before it delivered and
// none after; the relay says so in the pane and in its events.
void tst_Faults::cutAndResetEndTheConnection() {
    QFETCH(QString, line);
    QFETCH(int, reachingServer);
    QFETCH(bool, reset);
    LinkedCore relay(false);
    QVERIFY(relay.start());
    EventLog events(relay.core().events());
    addFault(relay.core(), line);
    PlainDevice device;
    QVERIFY(device.connectTo(relay.devicePort));
    VERIFY_BY_DEADLINE(relay.core().listener().connectionCount() == 1, kWaitMs);
    QElapsedTimer clock;
    clock.start();
    const QByteArray sent = RandomBytes(1200);
    // Two sends of 600 put the limit of 1000 inside the second block, so the relay has to split
    // it: 600 and 400 bytes go on and the last 200 do not.
    QVERIFY(device.send(sent.left(600)));
    QTest::qWait(50);
    QVERIFY(device.send(sent.mid(600)));

    if (reset)
        VERIFY_BY_DEADLINE(device.wasReset(), kWaitMs);
    else
        VERIFY_BY_DEADLINE(device.wasEndedInOrder(), kWaitMs);
    // Allows 10 ms under the 300, because this clock starts after the relay has already counted
    // the connection.
    if (line.contains(QStringLiteral("after-ms")))
        QVERIFY(clock.elapsed() >= 290);
    // Comparing the size first lets the bytes arrive; the content check after it then needs no
    // waiting and also shows that the delivered part is the beginning of what was sent.
    COMPARE_BY_DEADLINE(relay.server.received(0).size(), reachingServer, kWaitMs);
    QCOMPARE(relay.server.received(0), sent.left(reachingServer));
    VERIFY_BY_DEADLINE(relay.core().listener().connectionCount() == 0, kWaitMs);
    const QString reason =
        reset ? QStringLiteral("reset by fault") : QStringLiteral("cut by fault");
    QVERIFY2(anyLineContains(events.lines, reason), qPrintable(events.lines.join(u'\n')));
    const QStringList devicePane = LoggedLines(relay.output(), Pane::Device);
    QVERIFY(anyLineContains(devicePane,
                            reset ? QStringLiteral("复位连接") : QStringLiteral("关闭连接")));
    QVERIFY(anyLineContains(devicePane, QStringLiteral("Disconnect from 127.0.0.1")));
}

// While down, the link does not open: a device's block says why in the cloud pane and is
// dropped with an event; once the fault is gone, the next block opens the link again.
void tst_Faults::linkHeldDownDropsWhatComesAndSaysWhy() {
    LinkedCore relay(false);
    QVERIFY(relay.start());
    EventLog events(relay.core().events());
    std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    COMPARE_BY_DEADLINE(relay.server.connectionCount(), 1, kWaitMs);
    addFault(relay.core(), QStringLiteral("link-down duration=600"));
    // Waits for both ends of the link to see it closed. Otherwise the block sent next could still
    // slip into the old connection instead of meeting a link that is down.
    VERIFY_BY_DEADLINE(!relay.core().link().isActive(), kWaitMs);
    VERIFY_BY_DEADLINE(relay.server.connection(0)->state() != QAbstractSocket::ConnectedState,
                       kWaitMs);

    device->send("while down");
    // "while down" is 10 bytes long, the number expected both in this event and in the line of the
    // cloud pane. It has to be sent within the 600 ms of the fault, or the link would simply open
    // for it.
    VERIFY_BY_DEADLINE(events.lines.contains(QStringLiteral("dropped 1 10")), kWaitMs);
    QVERIFY(!relay.core().link().isConnecting());
    const QStringList cloud = LoggedLines(relay.output(), Pane::Cloud);
    QVERIFY(anyLineContains(cloud, QStringLiteral("上行连接被故障断开, 丢弃 10 字节")));
    QVERIFY(LoggedLines(relay.output(), Pane::Device)
                .contains(QStringLiteral("  转发的服务器没连接!")));

    // The fault ends by its own duration, so nothing is removed here. The server's second
    // connection must then hold exactly "after", which shows that the dropped block was not kept
    // and sent late.
    VERIFY_BY_DEADLINE(relay.core().faults().activeCount() == 0, kWaitMs);
    device->send("after");
    COMPARE_BY_DEADLINE(relay.server.connectionCount(), 2, kWaitMs);
    COMPARE_BY_DEADLINE(relay.server.received(1), QByteArray("after"), kWaitMs);
}

void tst_Faults::flappingLinkGoesDownAndComesBack() {
    LinkedCore relay(false);
    QVERIFY(relay.start());
    EventLog events(relay.core().events());
    std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    addFault(relay.core(), QStringLiteral("link-down down=300 up=300"));
    // A round follows the cycle in order: down, link closed, up, link open again. The device sends
    // after the fault lets go because it is a block from a device that makes the relay open the
    // link, and this has to happen within the 300 ms the link may stay up.
    for (int round = 0; round < 2; ++round) {
        VERIFY_BY_DEADLINE(relay.core().faults().linkHeldDown(), kWaitMs);
        VERIFY_BY_DEADLINE(!relay.core().link().isActive(), kWaitMs);
        VERIFY_BY_DEADLINE(!relay.core().faults().linkHeldDown(), kWaitMs);
        device->send("up again");
        VERIFY_BY_DEADLINE(relay.core().link().isActive(), kWaitMs);
    }
    // Lower bounds, as the cycle keeps running while the test looks and a third turn may already
    // have begun.
    QVERIFY(relay.core().faults().faults().at(0).acted >= 2);
    QVERIFY(events.lines.filter(QStringLiteral("fault F acted")).size() >= 4);
}

// The two ways of keeping a device out look different from its side: with the first its connection
// attempt fails, with the second it connects and is then ended in order.
void tst_Faults::refusedDevicesAreKeptOut_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("refused") << "refuse-devices" << false;
    QTest::newRow("accepted and closed") << "refuse-devices mode=close" << true;
}

// A device already connected goes on relaying; a new one gets no connection that lasts.
void tst_Faults::refusedDevicesAreKeptOut() {
    QFETCH(QString, line);
    QFETCH(bool, accepted);
    LinkedCore relay(false);
    QVERIFY(relay.start());
    std::unique_ptr<DeviceClient> connected = relay.connectDevice();
    QVERIFY(connected);
    addFault(relay.core(), line);

    PlainDevice refused;
    const bool connectedAtFirst = refused.connectTo(relay.devicePort);
    QCOMPARE(connectedAtFirst, accepted);
    if (accepted)
        VERIFY_BY_DEADLINE(refused.wasEndedInOrder(), kWaitMs);
    connected->send("still here");
    COMPARE_BY_DEADLINE(relay.server.received(0), QByteArray("still here"), kWaitMs);
    COMPARE_BY_DEADLINE(relay.core().listener().connectionCount(), 1, kWaitMs);
    // Makes the supervision tick by hand instead of waiting for its timer. The tick must not open
    // a listener that the fault keeps closed, while under mode=close the listener has to go on
    // listening in order to accept and close.
    relay.core().supervisionTimer().setFirstStartMade(true);
    relay.core().onSupervisionTick();
    QCOMPARE(relay.core().listener().isActive(), accepted);

    // The listener must be open as soon as the removal returns, without a turn of the event loop
    // or another tick.
    relay.core().faults().remove(QStringLiteral("F"));
    QVERIFY(relay.core().listener().isActive());
    // Listening on port 0, the listener opened again has a port of its own.
    relay.devicePort = relay.core().listener().listeningPort();
    std::unique_ptr<DeviceClient> later = relay.connectDevice();
    QVERIFY(later);
}

// Every third block has exactly two bytes changed on its way; the others pass intact, and the
// pane says which bytes were changed.
void tst_Faults::corruptFlipsExactlyThePromisedBytes() {
    RelayWithDevice fixture;
    QVERIFY(fixture.start());
    LinkedCore& relay = fixture.relay;
    std::unique_ptr<DeviceClient>& device = fixture.device;
    addFault(relay.core(), QStringLiteral("corrupt devices toward-server every=3 bytes=2"));
    QList<QByteArray> blocks;
    for (int i = 0; i < 6; ++i) {
        // A different seed per block gives the six blocks different contents, so a block delivered
        // in the place of another would be seen as changed. Waiting for its arrival before the
        // next send keeps two blocks from being read as one, which would shift the count of three.
        blocks.append(RandomBytes(64, static_cast<quint32>(i + 1)));
        device->send(blocks.last());
        COMPARE_BY_DEADLINE(relay.server.received(0).size(), 64 * (i + 1), kWaitMs);
    }
    for (int i = 0; i < 6; ++i) {
        const QByteArray arrived = relay.server.received(0).mid(i * 64, 64);
        int changed = 0;
        for (int b = 0; b < 64; ++b)
            changed += arrived.at(b) != blocks.at(i).at(b) ? 1 : 0;
        // Counting from 0, indexes 2 and 5 are the third and the sixth block and have two changed
        // bytes; the other four have none. That makes the two pane lines expected below.
        QCOMPARE(changed, i % 3 == 2 ? 2 : 0);
    }
    QCOMPARE(
        LoggedLines(relay.output(), Pane::Device).filter(QStringLiteral("数据流已损坏")).size(), 2);
}

// Half of 200 devices, give or take, draw the fault; the same seed draws the same ones.
void tst_Faults::probabilityIsDrawnPerConnectionFromTheSeed() {
    // Builds a fresh relay for the seed and returns, in the order the connections opened, whether
    // the fault took hold of them. The results of its waits are discarded because the checking
    // macros return without a value, which a function returning a list cannot do; a device that
    // failed to connect shows up in the size checked by the caller.
    auto choices = [](quint64 seed) {
        LinkedCore relay(false, QByteArray("[Faults]\nSeed=") + QByteArray::number(seed) +
                                    "\nFault1=hold devices p=0.5 name=half\n");
        static_cast<void>(relay.start());
        EventLog events(relay.core().events());
        std::vector<std::unique_ptr<PlainDevice>> devices;
        // Devices connect one at a time, waiting for the relay to count the newcomer. Connecting
        // at once could let them be accepted in another order from run to run, and the lists of
        // two runs could then not be compared place by place.
        for (int i = 0; i < 200; ++i) {
            devices.push_back(std::make_unique<PlainDevice>());
            devices.back()->connectTo(relay.devicePort);
            static_cast<void>(QTest::qWaitFor(
                [&] { return relay.core().listener().connectionCount() == i + 1; }, kWaitMs));
        }
        QList<bool> drawn;
        for (const ConnectionInfo& connection : events.openedOn(Leg::Device))
            drawn.append(
                std::any_of(events.faults.begin(), events.faults.end(), [&](const FaultEvent& e) {
                    // No device sends a byte here. That the fault started on a connection is
                    // enough to show that the connection drew it.
                    return e.connection.id == connection.id && e.step == FaultStep::Started;
                }));
        return drawn;
    };
    const QList<bool> first = choices(7);
    QCOMPARE(first.size(), 200);
    const auto acting = std::count(first.begin(), first.end(), true);
    // Around 100 are expected, with a standard deviation of about 7, so a band of 30 to either
    // side fails for a wrong probability and not for an unlucky seed.
    QVERIFY2(acting >= 70 && acting <= 130, qPrintable(QString::number(acting)));
    QCOMPARE(choices(7), first);
    QVERIFY(choices(8) != first);
}

// A delay of ten minutes with the server sending 64 MiB: the relay keeps a bounded amount and
// stops reading from the server, which keeps the rest; nothing is lost once the fault goes.
void tst_Faults::longLatencyHoldsTheServerBackInsteadOfGrowing() {
    RelayWithDevice fixture;
    QVERIFY(fixture.start());
    LinkedCore& relay = fixture.relay;
    std::unique_ptr<DeviceClient>& device = fixture.device;
    addFault(relay.core(), QStringLiteral("latency link toward-device delay=600000"));
    const QByteArray sent = RandomBytes(qint64{64} * 1024 * 1024);
    QTcpSocket& server = *relay.server.connection(0);
    server.write(sent);
    QTest::qWait(1500);
    QVERIFY(device->received.isEmpty());
    // bytesToWrite counts what the server's socket has not yet handed to the system. Over 40 of
    // the 64 MiB still there means that less than 24 MiB went into the system's buffers and the
    // relay together, although the server was free to send for 1.5 s.
    QVERIFY2(server.bytesToWrite() > qint64{40} * 1024 * 1024,
             qPrintable(QString::number(server.bytesToWrite())));
    relay.core().faults().remove(QStringLiteral("F"));
    COMPARE_BY_DEADLINE(device->received.size(), sent.size(), 30000);
    QVERIFY(device->received == sent);
}

// Faults added and removed a hundred times a second while a device and the server stream at
// each other: every byte arrives, in order.
void tst_Faults::faultsComingAndGoingLoseNoByte() {
    RelayWithDevice fixture;
    QVERIFY(fixture.start());
    LinkedCore& relay = fixture.relay;
    std::unique_ptr<DeviceClient>& device = fixture.device;
    // Four kinds in mixed directions, taken in turn over 200 rounds, so each comes up 50 times.
    // The delay is 10 to 30 ms while a fault lives for about 10, so a latency is often removed
    // with blocks still waiting in it.
    const QStringList lines{QStringLiteral("latency devices both delay=20 jitter=10"),
                            QStringLiteral("slicer link both size=500 variation=100 gap=1"),
                            QStringLiteral("hold devices toward-device"),
                            QStringLiteral("bandwidth link toward-server rate=2000")};
    const QByteArray up = RandomBytes(2'000'000, 1);
    const QByteArray down = RandomBytes(2'000'000, 2);
    QTcpSocket& server = *relay.server.connection(0);
    for (int round = 0; round < 200; ++round) {
        // A round carries 10000 bytes each way. 2000000 divides evenly by 200, so the slices cover
        // both streams without a remainder.
        device->send(up.mid(round * up.size() / 200, up.size() / 200));
        server.write(down.mid(round * down.size() / 200, down.size() / 200));
        const QString& line = lines.at(round % lines.size());
        addFault(relay.core(), line, QStringLiteral("f%1").arg(round));
        QTest::qWait(10);
        relay.core().faults().remove(QStringLiteral("f%1").arg(round));
    }
    COMPARE_BY_DEADLINE(relay.server.received(0).size(), up.size(), 30000);
    COMPARE_BY_DEADLINE(device->received.size(), down.size(), 30000);
    QVERIFY(relay.server.received(0) == up);
    QVERIFY(device->received == down);
}

// What a hold keeps for a device that then resets goes with it; the next device gets what the
// server sends after, and nothing of it.
void tst_Faults::heldBytesGoWithTheConnectionThatEnds() {
    LinkedCore relay(false);
    QVERIFY(relay.start());
    EventLog events(relay.core().events());
    std::unique_ptr<DeviceClient> first = relay.connectDevice();
    QVERIFY(first);
    COMPARE_BY_DEADLINE(relay.server.connectionCount(), 1, kWaitMs);
    addFault(relay.core(), QStringLiteral("hold devices toward-device"));
    relay.server.connection(0)->write("kept for the first");
    // Makes sure the hold already has the block before the device resets; otherwise the bytes
    // could still be on their way and the test would prove nothing about kept ones.
    VERIFY_BY_DEADLINE(relay.core().faults().faults().at(0).acted == 1, kWaitMs);
    first->reset();
    VERIFY_BY_DEADLINE(relay.core().listener().connectionCount() == 0, kWaitMs);
    QVERIFY(anyLineContains(events.lines, QStringLiteral("ended device")));

    // The second device joins while the hold is still there, so bytes wrongly left over from the
    // first would be let go to it by the removal that follows. The exact comparison at the end
    // would show them in front of its own.
    std::unique_ptr<DeviceClient> second = relay.connectDevice();
    QVERIFY(second);
    relay.core().faults().remove(QStringLiteral("F"));
    relay.server.connection(0)->write("for the second");
    COMPARE_BY_DEADLINE(second->received, QByteArray("for the second"), kWaitMs);
}

// Here it is the sender that ends, so its blocks still have somewhere to go, unlike a hold whose
// receiving device has gone. In the last row nothing removes the hold: the end of the device's
// connection has to release it.
void tst_Faults::delayedBlocksOfAnEndedSenderStillArrive_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("fromDevice");
    QTest::newRow("a device's request") << "latency devices toward-server delay=300" << true;
    QTest::newRow("the server's reply") << "latency link toward-device delay=300" << false;
    QTest::newRow("held, then the device leaves") << "hold devices toward-server" << true;
}

// A peer that sends and then ends at once: what it sent was read before its end and goes on
// when its delay is over (a hold ends with the connection it held).
void tst_Faults::delayedBlocksOfAnEndedSenderStillArrive() {
    QFETCH(QString, line);
    QFETCH(bool, fromDevice);
    RelayWithDevice fixture;
    QVERIFY(fixture.start());
    LinkedCore& relay = fixture.relay;
    std::unique_ptr<DeviceClient>& device = fixture.device;
    addFault(relay.core(), line);
    if (fromDevice) {
        device->send("last words");
        // Qt sends what is still to be written before it closes, so the end follows directly
        // behind the bytes.
        device->socket().disconnectFromHost();
        COMPARE_BY_DEADLINE(relay.server.received(0), QByteArray("last words"), kWaitMs);
    } else {
        relay.server.connection(0)->write("last words");
        relay.server.connection(0)->disconnectFromHost();
        // The relay must have seen the link end before the device is checked, so the reply is
        // shown to arrive even though the connection it came from is closed.
        VERIFY_BY_DEADLINE(!relay.core().link().isActive(), kWaitMs);
        COMPARE_BY_DEADLINE(device->received, QByteArray("last words"), kWaitMs);
    }
}

void tst_Faults::typedMessageKeepsItsPlaceBehindHeldBackBlocks_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<TypedFor>("typedFor");
    QTest::newRow("delayed, to the chosen device")
        << "latency devices toward-device delay=300" << TypedFor::ChosenDevice;
    QTest::newRow("delayed, to the device of the replies")
        << "latency devices toward-device delay=300" << TypedFor::DeviceOfTheReplies;
    QTest::newRow("held, to the chosen device")
        << "hold devices toward-device" << TypedFor::ChosenDevice;
    QTest::newRow("delayed, to the server")
        << "latency link toward-server delay=300" << TypedFor::Server;
    QTest::newRow("held, to the server") << "hold link toward-server" << TypedFor::Server;
}

// A message typed by hand takes the faults of its way as a relayed block does: it arrives
// after the blocks a fault held back before it, and a hold keeps it too.
void tst_Faults::typedMessageKeepsItsPlaceBehindHeldBackBlocks() {
    QFETCH(QString, line);
    QFETCH(TypedFor, typedFor);
    RelayWithDevice fixture;
    QVERIFY(fixture.start());
    LinkedCore& relay = fixture.relay;
    RelayCore& core = relay.core();
    addFault(core, line);
    if (typedFor == TypedFor::Server)
        fixture.device->send("relayed ");
    else
        relay.server.connection(0)->write("relayed ");
    // The relayed block must already be held back when the typed one is sent. Without this wait
    // the typed message could overtake it on the way into the relay, and the order at the end
    // would depend on timing.
    VERIFY_BY_DEADLINE(core.faults().faults().at(0).acted == 1, kWaitMs);

    // An id names the chosen device, while 0 in its place leaves the choice to the relay, which
    // takes the device the replies go to. With one device connected both end at the same socket,
    // so the rows differ in the path taken through the relay.
    const quint64 chosen = core.listener().connections().constFirst()->connectionId();
    const SendResult sent =
        typedFor == TypedFor::Server
            ? core.sendTypedToServer("typed")
            : core.sendTypedToDevice(typedFor == TypedFor::ChosenDevice ? chosen : 0, "typed");
    // Sent is reported at once, even though the message is still waiting behind the fault.
    QVERIFY(sent.outcome == SendOutcome::Sent);
    // A hold without a duration lasts until removed, whereas the latency rows let the message go
    // after their 300 ms.
    if (line.startsWith(QStringLiteral("hold")))
        core.faults().remove(QStringLiteral("F"));
    if (typedFor == TypedFor::Server)
        COMPARE_BY_DEADLINE(relay.server.received(0), QByteArray("relayed typed"), kWaitMs);
    else
        COMPARE_BY_DEADLINE(fixture.device->received, QByteArray("relayed typed"), kWaitMs);
}

void tst_Faults::changingAFaultKeepsWhatItsValuesStillHold_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("stillHeld");
    // The same engagements with the same draws: no fault started or ended on a connection.
    QTest::addColumn<bool>("sameDraws");
    QTest::addColumn<bool>("countsKept");
    QTest::newRow("refused line") << "hold devices toward-device duration=soon" << true << true
                                  << true << true;
    QTest::newRow("unknown kind") << "pause devices toward-device" << true << true << true << true;
    QTest::newRow("name of another fault")
        << "hold devices toward-device name=after" << true << true << true << true;
    QTest::newRow("a duration added")
        << "hold devices toward-device duration=60000" << false << true << true << true;
    // A new draw at one percent would almost surely let the bytes go, so their staying held shows
    // that the earlier draw is kept.
    QTest::newRow("a chance") << "hold devices toward-device p=0.01" << false << true << true
                              << true;
    QTest::newRow("renamed") << "hold devices toward-device name=kept" << false << true << true
                             << true;
    // The fault still acts on the same device connection, so nothing starts or ends, but it no
    // longer covers the direction of the held bytes and they move on.
    QTest::newRow("turned the other way")
        << "hold devices toward-server" << false << false << true << true;
    // Aiming at the link means another connection, so the engagement on the device ends and the
    // draws differ. The kind is the same, which is why the counts stay; the next row changes the
    // kind and starts again at 0.
    QTest::newRow("aimed at the link")
        << "hold link toward-device" << false << false << false << true;
    QTest::newRow("another kind") << "latency devices toward-device delay=10" << false << false
                                  << false << false;
}

// A hold keeps 1 MiB of the server's for the device; the hold is changed in one step. A line
// that is refused changes nothing; one that is taken leaves the fault in its place, of its kind
// with its counts and, for the connections it still acts on, its draws; what it held stays
// held unless the new values let it go. Either way no byte is lost.
void tst_Faults::changingAFaultKeepsWhatItsValuesStillHold() {
    QFETCH(QString, line);
    QFETCH(bool, refused);
    QFETCH(bool, stillHeld);
    QFETCH(bool, sameDraws);
    QFETCH(bool, countsKept);
    RelayWithDevice fixture;
    QVERIFY(fixture.start());
    RelayCore& core = fixture.relay.core();
    EventLog events(core.events());
    // The neighbours act in the other direction and leave the bytes under test alone. They are
    // there to show that the changed fault keeps its place between them, and "after" supplies the
    // name that one row may not take.
    addFault(core, QStringLiteral("latency link toward-server delay=1"), QStringLiteral("before"));
    addFault(core, QStringLiteral("hold devices toward-device"));
    addFault(core, QStringLiteral("latency link toward-server delay=1"), QStringLiteral("after"));
    const QByteArray sent = RandomBytes(1024 * 1024);
    fixture.relay.server.connection(0)->write(sent);
    // The whole MiB must have been read by the relay before the change, so that what happens to it
    // afterwards is due to the new values and not to bytes still arriving.
    VERIFY_BY_DEADLINE(core.ledger().bytesFromServer() == sent.size(), kWaitMs);
    const FaultStatus held = core.faults().faults().at(1);
    QVERIFY(held.acted > 0);
    // Counts faults starting or ending on a connection. From the first count to the comparison
    // below the event loop does not run, so a difference comes from the replacement itself.
    const auto engagementSteps = [&] {
        return std::count_if(events.faults.begin(), events.faults.end(), [](const FaultEvent& e) {
            return e.step == FaultStep::Started || e.step == FaultStep::Ended;
        });
    };
    const auto stepsBefore = engagementSteps();

    QString refusal;
    try {
        core.faults().replace(QStringLiteral("F"), line);
    } catch (const Failure& failure) {
        // An empty string stands for a line that was taken, so a refusal has to carry a message to
        // be recognised as one.
        refusal = failure.message();
    }
    QCOMPARE(!refusal.isEmpty(), refused);
    const QList<FaultStatus> faults = core.faults().faults();
    QCOMPARE(faults.size(), 3);
    QCOMPARE(faults.at(0).definition.name, QStringLiteral("before"));
    QCOMPARE(faults.at(2).definition.name, QStringLiteral("after"));
    const FaultStatus changed = faults.at(1);
    // After a refusal the old definition must be unchanged in full. A line that was taken is
    // compared in its written form, parsed with F as the fallback, so the name stays F unless the
    // line gives another.
    if (refused)
        QCOMPARE(changed.definition, held.definition);
    else
        QCOMPARE(FaultLineOf(changed.definition),
                 FaultLineOf(ParseFaultLine(line, QStringLiteral("F"))));
    QCOMPARE(changed.acted, countsKept ? held.acted : 0);
    QVERIFY(changed.inEffect);
    QCOMPARE(engagementSteps() == stepsBefore, sameDraws);

    if (stillHeld) {
        QTest::qWait(200);
        QVERIFY(fixture.device->received.isEmpty());
        // Uses the name the fault has now, because the renamed row turned F into "kept" and
        // removing F would leave the hold in place. In the rows that are not still held, the bytes
        // arrive without a removal.
        core.faults().remove(changed.definition.name);
    }
    COMPARE_BY_DEADLINE(fixture.device->received.size(), sent.size(), kWaitMs);
    QVERIFY(fixture.device->received == sent);
}

QTEST_MAIN(tst_Faults)
#include "tst_faults.moc"
