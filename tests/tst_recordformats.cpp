/*
 * Checks how records turn into text, hex dumps and packet captures. The tests build Record values
 * by hand, with fixed times and addresses, and pass them straight to the formatting code, so no
 * relay or socket takes part. Expected output comes from literals, from the hexdump program, or
 * from tshark reading a capture that writeCapture left in a temporary folder. Tests that depend on
 * one of these programs skip themselves where it is missing. connectionOn supplies the same two
 * address pairs throughout, so that expected texts and ports can be constants.
 */
#include "LoopbackPeers.h"
#include "RecordReaders.h"
#include "TestFiles.h"
#include "record/CaptureFormat.h"
#include "record/HexDump.h"
#include "record/RecordText.h"
#include "record/TextLogFormat.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 kStartUs = qint64{1767225600} * 1000000; // 2026-01-01 00:00:00 UTC

// The relay's own end comes first and the peer's second on both legs. The opener differs: a device
// dials the relay, while the relay dials the server, so the relay's end is the target on one leg
// and the source on the other.
ConnectionInfo connectionOn(Leg leg, quint64 id) {
    if (leg == Leg::Device)
        return {
            id, leg, {QStringLiteral("127.0.0.1"), 23460}, {QStringLiteral("127.0.0.5"), 50412}};
    return {id, leg, {QStringLiteral("127.0.0.1"), 40100}, {QStringLiteral("127.0.0.9"), 9000}};
}

QString endOf(const PeerText& peer) {
    return peer.address + QLatin1Char(':') + QString::number(peer.port);
}

// A capture of the records, as the recorder writes it.
QString writeCapture(const QTemporaryDir& folder, const QList<Record>& records) {
    // A block's record holds no position in the stream, so all records of a connection have to
    // pass through the same object, in order, for their packets to join up.
    CaptureFormat format;
    QByteArray bytes;
    format.appendFileHeader(bytes, QStringLiteral("tcp-device-relay"));
    for (const Record& record : records)
        format.append(bytes, record);
    QString path = folder.filePath(QStringLiteral("capture.pcapng"));
    // Qt deletes the folder together with its QTemporaryDir, so the caller has to keep that object
    // until tshark has read the file.
    WriteFileBytes(path, bytes);
    return path;
}

// One field of every packet, as tshark prints it.
QStringList packetFields(const QString& capture, const QStringList& fields) {
    QStringList arguments{QStringLiteral("-r"), capture,
                          QStringLiteral("-T"), QStringLiteral("fields"),
                          QStringLiteral("-E"), QStringLiteral("separator=,")};
    for (const QString& field : fields)
        arguments << QStringLiteral("-e") << field;
    // The output ends in a newline, which would otherwise add an empty entry. With two fields or
    // more, a packet without values still prints its comma and keeps its place in the list.
    return QString::fromUtf8(RunTshark(arguments)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The recorder's two formats, written from records directly: the text log by its layout, the
// capture read back by tshark.
class tst_RecordFormats : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the function ending in _data first and then calls the test once for each row,
    // so the columns there must match the QFETCH lines in name and type.
    void hexDumpMatchesHexdump_data();
    void hexDumpMatchesHexdump();
    void hexDumpLayout();
    void recordTexts_data();
    void recordTexts();
    void textLogDumpsWhatWasReadAndTyped();
    void captureFollowsEveryStream_data();
    void captureFollowsEveryStream();
    void captureEndsAsTheConnectionEnded_data();
    void captureEndsAsTheConnectionEnded();
    void captureDirectionsTimesAndComments();
};

void tst_RecordFormats::hexDumpMatchesHexdump_data() {
    QTest::addColumn<QByteArray>("bytes");
    // The sizes sit on the edges of the layout: eight bytes fill the first half of a line, the
    // ninth follows the wider gap, and the seventeenth starts a second line at offset 00000010.
    QTest::newRow("one byte") << QByteArray("A");
    QTest::newRow("eight") << QByteArray("12345678");
    QTest::newRow("nine") << QByteArray("123456789");
    QTest::newRow("sixteen") << QByteArray("0123456789abcdef");
    QTest::newRow("seventeen") << QByteArray("0123456789abcdefg");
    QByteArray everyValue;
    for (int value = 0; value < 256; ++value)
        everyValue.append(static_cast<char>(value));
    QTest::newRow("every value") << everyValue;
    // hexdump would write "*" for repeated lines without -v; the log never does.
    QTest::newRow("repeated lines") << QByteArray(100, 'x');
    QTest::newRow("32 KiB") << RandomBytes(32 * 1024 + 7, 1);
}

void tst_RecordFormats::hexDumpMatchesHexdump() {
    QFETCH(QByteArray, bytes);
    if (QStandardPaths::findExecutable(QStringLiteral("hexdump")).isEmpty())
        QSKIP("hexdump is not installed (package bsdextrautils)");
    QProcess hexdump;
    hexdump.start(QStringLiteral("hexdump"), {QStringLiteral("-C"), QStringLiteral("-v")});
    QVERIFY(hexdump.waitForStarted());
    hexdump.write(bytes);
    // hexdump reads until its input ends; with the channel left open it would keep waiting and
    // waitForFinished would time out.
    hexdump.closeWriteChannel();
    QVERIFY(hexdump.waitForFinished());
    // The search below starts at the last character but one, past the final newline, and so finds
    // the newline that ends the last dump line. For the input "A" it cuts off 00000001 and its
    // newline, nine characters.
    QByteArray expected = hexdump.readAllStandardOutput();
    // hexdump closes with the total length on a line of its own; the record's heading says it.
    expected.chop(expected.size() - expected.lastIndexOf('\n', -2) - 1);
    QByteArray dump;
    AppendHexDump(dump, bytes);
    QCOMPARE(dump, expected);
}

void tst_RecordFormats::hexDumpLayout() {
    QByteArray dump("before\n");
    // The length 18 is given because the data holds a zero byte, at which a plain C string would
    // end after twelve. What the buffer already held must stay in front.
    AppendHexDump(dump, QByteArray("hello world\n\x00\x7f\x80\xff|x", 18));
    // The newline and the bytes 00, 7f, 80 and ff show as dots. A bar in the data is not escaped:
    // of the two bars that open the second text column, one is the frame and the other is byte 7c.
    QCOMPARE(dump, QByteArray("before\n"
                              "00000000  68 65 6c 6c 6f 20 77 6f  72 6c 64 0a 00 7f 80 ff  "
                              "|hello world.....|\n"
                              "00000010  7c 78                                             "
                              "||x|\n"));
    QByteArray nothing;
    AppendHexDump(nothing, {});
    QVERIFY(nothing.isEmpty());
}

void tst_RecordFormats::recordTexts_data() {
    QTest::addColumn<Record>("record");
    QTest::addColumn<QString>("text");
    const ConnectionInfo device = connectionOn(Leg::Device, 3);
    const ConnectionInfo link = connectionOn(Leg::Server, 2);
    const auto row = [](const char* name, Record::Event event, const char* text) {
        QTest::newRow(name) << Record{kStartUs, std::move(event)} << QString::fromUtf8(text);
    };
    row("started", Record::ServiceStarted{23460, QStringLiteral("forward.example"), 23461},
        "service started, listening on port 23460, server forward.example:23461");
    row("not listening", Record::ServiceStarted{0, QStringLiteral("10.0.0.9"), 9000},
        "service started, not listening, server 10.0.0.9:9000");
    row("stopped", Record::ServiceStopped{}, "service stopped");
    row("lookup", Record::LinkAttemptStarted{QStringLiteral("forward.example"), 23460, true},
        "link looking up forward.example:23460");
    row("connect", Record::LinkAttemptStarted{QStringLiteral("10.0.0.9"), 9000, false},
        "link connecting to 10.0.0.9:9000");
    row("attempt failed", Record::LinkAttemptFailed{QStringLiteral("x.example"), 1, 11001},
        "link attempt to x.example:1 failed, error 11001");
    // In texts about a connection the arrow runs from the side that opened it to the side that
    // accepted it.
    row("device connected", Record::ConnectionOpened{device},
        "device #3 127.0.0.5:50412 -> 127.0.0.1:23460 connected");
    row("link connected", Record::ConnectionOpened{link},
        "server #2 127.0.0.1:40100 -> 127.0.0.9:9000 connected");
    // The error number is printed for a reset, a timeout and an error. An end by the peer and a
    // drop have texts without a number.
    row("ended by peer", Record::ConnectionEnded{device, EndReason::ByPeer, 0},
        "device #3 127.0.0.5:50412 -> 127.0.0.1:23460 ended by the peer");
    row("reset", Record::ConnectionEnded{device, EndReason::Reset, 10054},
        "device #3 127.0.0.5:50412 -> 127.0.0.1:23460 reset, error 10054");
    row("timed out", Record::ConnectionEnded{link, EndReason::TimedOut, 10060},
        "server #2 127.0.0.1:40100 -> 127.0.0.9:9000 timed out, error 10060");
    row("error", Record::ConnectionEnded{link, EndReason::Error, 10053},
        "server #2 127.0.0.1:40100 -> 127.0.0.9:9000 ended with error 10053");
    row("dropped", Record::ConnectionEnded{device, EndReason::Dropped, 0},
        "device #3 127.0.0.5:50412 -> 127.0.0.1:23460 dropped by a start or stop");
    row("read", Record::BlockPassed{device, Direction::FromPeer, BlockOrigin::Relayed, "abc"},
        "from device #3 127.0.0.5:50412 -> 127.0.0.1:23460, 3 bytes");
    row("relayed", Record::BlockPassed{link, Direction::ToPeer, BlockOrigin::Relayed, "abc"},
        "to server #2 127.0.0.1:40100 -> 127.0.0.9:9000, 3 bytes, relayed");
    row("typed", Record::BlockPassed{device, Direction::ToPeer, BlockOrigin::Typed, ""},
        "to device #3 127.0.0.1:23460 -> 127.0.0.5:50412, 0 bytes, typed");
    row("held", Record::BlockHeld{12}, "block of 12 bytes held for the link");
    row("held dropped", Record::HeldBlocksDropped{3, 36}, "3 held blocks dropped, 36 bytes");
    row("undelivered", Record::BlockUndelivered{7},
        "server block of 7 bytes not delivered, no device");
    row("recording", Record::RecordingStarted{QStringLiteral("relay")},
        "recording started by relay");
    row("continued", Record::ContinuedFrom{QStringLiteral("a.log")},
        "recording continued from a.log");
}

void tst_RecordFormats::recordTexts() {
    QFETCH(Record, record);
    QFETCH(QString, text);
    QCOMPARE(RecordText(record.event), text);
}

void tst_RecordFormats::textLogDumpsWhatWasReadAndTyped() {
    const ConnectionInfo device = connectionOn(Leg::Device, 1);
    const ConnectionInfo link = connectionOn(Leg::Server, 2);
    const QByteArray read = RandomBytes(40, 2);
    const QByteArray typed = RandomBytes(5, 3);
    TextLogFormat format;
    QByteArray log;
    // The same read block appears twice, first arriving from the device and then passed on over
    // the link. The log is to dump it at its arrival and give just a heading when it is passed on.
    // Typed bytes did not arrive from a peer, so they are dumped where they are sent.
    for (const Record::Event& event : QList<Record::Event>{
             Record::ConnectionOpened{device},
             Record::BlockPassed{device, Direction::FromPeer, BlockOrigin::Relayed, read},
             Record::BlockPassed{link, Direction::ToPeer, BlockOrigin::Relayed, read},
             Record::BlockPassed{device, Direction::ToPeer, BlockOrigin::Typed, typed},
             Record::BlockPassed{device, Direction::FromPeer, BlockOrigin::Relayed, {}}})
        format.append(log, {kStartUs + 1234567, event});
    QVERIFY(log.endsWith('\n'));
    // 1234567 microseconds are 1.234567 seconds, hence the fraction. Date and clock are matched as
    // digits alone, so the result does not depend on the time zone.
    QVERIFY2(
        QString::fromUtf8(log)
            .section(QLatin1Char('\n'), 0, 0)
            .contains(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"
                                                        "\\.234567 device #1 "))),
        log.constData());
    bool wellFormed = false;
    const QList<LoggedRecord> records = ReadTextLog(log, &wellFormed);
    QVERIFY(wellFormed);
    QCOMPARE(records.size(), 5);
    QCOMPARE(records.at(1).bytes, read);
    QVERIFY(records.at(2).bytes.isEmpty());
    QCOMPARE(records.at(3).bytes, typed);
    QCOMPARE(records.at(4).heading, QStringLiteral("from device #1 127.0.0.5:50412 -> "
                                                   "127.0.0.1:23460, 0 bytes"));
}

void tst_RecordFormats::captureFollowsEveryStream_data() {
    QTest::addColumn<int>("leg");
    QTest::addColumn<QList<int>>("fromPeer");
    QTest::addColumn<QList<int>>("toPeer");
    QTest::addColumn<bool>("handshake");
    QTest::newRow("device, small blocks both ways")
        << int(Leg::Device) << QList<int>{12, 5, 300} << QList<int>{16, 1} << true;
    QTest::newRow("link, 32 KiB blocks")
        << int(Leg::Server) << QList<int>(6, 32 * 1024) << QList<int>(6, 32 * 1024) << true;
    // 96 blocks of 32 KiB make 3 MiB. The packets must stay free of tshark's flags even with no
    // block in the other direction to carry acknowledgements.
    QTest::newRow("3 MiB one way, never answered")
        << int(Leg::Device) << QList<int>(96, 32 * 1024) << QList<int>{} << true;
    // An IPv4 packet holds at most 65535 bytes; 20 for the IP header and 20 for the TCP header
    // leave 65495. The second block can thus fill one packet exactly, the third is a byte too long
    // for one, and the first, 153600 bytes, needs at least three.
    QTest::newRow("typed block longer than a packet")
        << int(Leg::Device) << QList<int>{} << QList<int>{150 * 1024, 65495, 65496} << true;
    QTest::newRow("1-byte blocks by the thousand")
        << int(Leg::Server) << QList<int>(3000, 1) << QList<int>(3000, 1) << true;
    QTest::newRow("empty blocks") << int(Leg::Device) << QList<int>{0, 5, 0} << QList<int>{0}
                                  << true;
    QTest::newRow("open before the recording")
        << int(Leg::Device) << QList<int>{100, 200} << QList<int>{300} << false;
}

void tst_RecordFormats::captureFollowsEveryStream() {
    QFETCH(int, leg);
    QFETCH(QList<int>, fromPeer);
    QFETCH(QList<int>, toPeer);
    QFETCH(bool, handshake);
    if (!TsharkAvailable())
        QSKIP("tshark is not installed");
    const ConnectionInfo connection = connectionOn(Leg(leg), 7);
    QList<Record> records;
    qint64 time = kStartUs;
    if (handshake)
        records.append({time, Record::ConnectionOpened{connection}});
    QByteArray sentByPeer;
    QByteArray sentByRelay;
    // Takes a block of each direction per step, the peer's first, until the longer list is used
    // up. Sizes {12, 5, 300} and {16, 1} give the order 12, 16, 5, 1, 300, at 10 to 50
    // microseconds after the start, and the connection ends at 60.
    for (qsizetype step = 0; step < std::max(fromPeer.size(), toPeer.size()); ++step) {
        if (step < fromPeer.size()) {
            // The peer's blocks use even seeds and the relay's odd ones, so that data put into the
            // wrong direction shows in the comparison.
            const QByteArray bytes = RandomBytes(fromPeer.at(step), quint32(2 * step));
            sentByPeer += bytes;
            records.append({time += 10, Record::BlockPassed{connection, Direction::FromPeer,
                                                            BlockOrigin::Relayed, bytes}});
        }
        if (step < toPeer.size()) {
            const QByteArray bytes = RandomBytes(toPeer.at(step), quint32(2 * step + 1));
            sentByRelay += bytes;
            records.append({time += 10, Record::BlockPassed{connection, Direction::ToPeer,
                                                            BlockOrigin::Typed, bytes}});
        }
    }
    records.append({time + 10, Record::ConnectionEnded{connection, EndReason::ByPeer, 0}});
    const QTemporaryDir folder;
    const QString capture = writeCapture(folder, records);

    const QMap<QString, QByteArray> followed =
        FollowTcp(capture, endOf(connection.remote), endOf(connection.local));
    // Lengths are compared first, so that a short stream fails with two numbers; the checks of the
    // contents report just a false condition.
    QCOMPARE(followed.value(endOf(connection.remote)).size(), sentByPeer.size());
    QVERIFY(followed.value(endOf(connection.remote)) == sentByPeer);
    QVERIFY(followed.value(endOf(connection.local)) == sentByRelay);
    const QString flagged = FlaggedPackets(capture);
    QVERIFY2(flagged.isEmpty(), qPrintable(flagged));
    // tshark names a conversation by the sender of its first packet: the initiator when the
    // handshake is there.
    const QStringList conversations = TcpConversations(capture);
    QCOMPARE(conversations.size(), 1);
    QVERIFY(conversations.constFirst().contains(endOf(connection.remote)));
    QVERIFY(conversations.constFirst().contains(endOf(connection.local)));
    // The initiator is the remote end on the device leg and the local end on the server leg.
    // Without a recorded handshake the order of the two names is left open.
    if (handshake) {
        const bool deviceOpens = leg == int(Leg::Device);
        QVERIFY(conversations.constFirst().startsWith(
            endOf(deviceOpens ? connection.remote : connection.local)));
    }
}

// The flag values are sums of FIN 0x01, RST 0x04 and ACK 0x10: 0x0011 is FIN with ACK, 0x0014 is
// RST with ACK, 0x0010 is a bare ACK.
void tst_RecordFormats::captureEndsAsTheConnectionEnded_data() {
    QTest::addColumn<int>("reason");
    QTest::addColumn<QStringList>("ending");
    // Sender and TCP flags of the packets after the data.
    QTest::newRow("by the peer") << int(EndReason::ByPeer)
                                 << QStringList{QStringLiteral("peer,0x0011"),
                                                QStringLiteral("relay,0x0011"),
                                                QStringLiteral("peer,0x0010")};
    // The RST comes from the peer if the peer reset the connection, and from the relay's side
    // after a timeout or another error.
    QTest::newRow("reset") << int(EndReason::Reset) << QStringList{QStringLiteral("peer,0x0014")};
    QTest::newRow("timed out") << int(EndReason::TimedOut)
                               << QStringList{QStringLiteral("relay,0x0014")};
    QTest::newRow("error") << int(EndReason::Error) << QStringList{QStringLiteral("relay,0x0014")};
    // The relay's FIN is acknowledged but not answered with a FIN, unlike an end by the peer,
    // where both sides send one.
    QTest::newRow("dropped") << int(EndReason::Dropped)
                             << QStringList{QStringLiteral("relay,0x0011"),
                                            QStringLiteral("peer,0x0010")};
}

void tst_RecordFormats::captureEndsAsTheConnectionEnded() {
    QFETCH(int, reason);
    QFETCH(QStringList, ending);
    if (!TsharkAvailable())
        QSKIP("tshark is not installed");
    const ConnectionInfo connection = connectionOn(Leg::Device, 4);
    const QTemporaryDir folder;
    // The error number is the same for every reason, so the ending packets can differ through the
    // reason alone.
    const QString capture = writeCapture(
        folder, {{kStartUs, Record::ConnectionOpened{connection}},
                 {kStartUs + 1, Record::BlockPassed{connection, Direction::FromPeer,
                                                    BlockOrigin::Relayed, "ping"}},
                 {kStartUs + 2, Record::ConnectionEnded{connection, EndReason(reason), 10054}}});
    QStringList packets =
        packetFields(capture, {QStringLiteral("tcp.srcport"), QStringLiteral("tcp.flags")});
    // Skips the three packets of the handshake and the one that carries "ping". If there are no
    // packets beyond those, the list is empty and the comparison fails.
    packets = packets.mid(4);
    for (QString& packet : packets)
        packet.replace(QStringLiteral("50412,"), QStringLiteral("peer,"))
            .replace(QStringLiteral("23460,"), QStringLiteral("relay,"));
    QCOMPARE(packets, ending);
    const QString flagged = FlaggedPackets(capture);
    QVERIFY2(flagged.isEmpty(), qPrintable(flagged));
}

void tst_RecordFormats::captureDirectionsTimesAndComments() {
    if (!TsharkAvailable())
        QSKIP("tshark is not installed");
    const ConnectionInfo link = connectionOn(Leg::Server, 9);
    const QTemporaryDir folder;
    const QString capture = writeCapture(
        folder,
        {{kStartUs + 1, Record::LinkAttemptStarted{QStringLiteral("127.0.0.9"), 9000, false}},
         {kStartUs + 2, Record::ConnectionOpened{link}},
         {kStartUs + 3,
          Record::BlockPassed{link, Direction::ToPeer, BlockOrigin::Relayed, "to server"}},
         {kStartUs + 4,
          Record::BlockPassed{link, Direction::FromPeer, BlockOrigin::Relayed, "from server"}},
         {kStartUs + 5, Record::HeldBlocksDropped{2, 10}},
         {kStartUs + 6, Record::ConnectionEnded{link, EndReason::Reset, 10054}}});
    const QStringList packets =
        packetFields(capture, {QStringLiteral("frame.interface_name"),
                               QStringLiteral("frame.packet_flags_direction"),
                               QStringLiteral("frame.time_epoch"), QStringLiteral("tcp.len")});
    // Directions are seen from the relay, 1 for inbound and 2 for outbound: its SYN goes out, the
    // answer comes in, its ACK goes out, and the three share the time of the opening record.
    // Lengths 9 and 11 are those of "to server" and "from server". Events without a connection
    // have an interface of their own and neither direction nor TCP length.
    QCOMPARE(packets, QStringList({QStringLiteral("events,,1767225600.000001000,"),
                                   QStringLiteral("upstream,0x00000002,1767225600.000002000,0"),
                                   QStringLiteral("upstream,0x00000001,1767225600.000002000,0"),
                                   QStringLiteral("upstream,0x00000002,1767225600.000002000,0"),
                                   QStringLiteral("upstream,0x00000002,1767225600.000003000,9"),
                                   QStringLiteral("upstream,0x00000001,1767225600.000004000,11"),
                                   QStringLiteral("events,,1767225600.000005000,"),
                                   QStringLiteral("upstream,0x00000001,1767225600.000006000,0")}));
    // The list above has two packets on the events interface, so the third comment sits on the
    // reset packet itself, whose TCP flags could not hold the error number.
    QCOMPARE(CaptureComments(capture),
             QStringList({QStringLiteral("link connecting to 127.0.0.9:9000"),
                          QStringLiteral("2 held blocks dropped, 10 bytes"),
                          QStringLiteral("server #9 127.0.0.1:40100 -> 127.0.0.9:9000 reset, "
                                         "error 10054")}));
}

// The tests use no widgets, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(tst_RecordFormats)
#include "tst_recordformats.moc"
