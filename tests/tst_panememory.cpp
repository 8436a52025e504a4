#include "LoopbackPeers.h"
#include "WindowFixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

constexpr int kFloodWaitMs = 240000;
constexpr qsizetype kMiB = qsizetype{1024} * 1024;

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
qint64 statusKiB(QByteArrayView key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key) && line.size() > key.size() && line.at(key.size()) == ':')
            return line.mid(key.size() + 1).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

} // namespace

// A pane's memory under floods whose cost is in their number of lines rather than in their
// characters. The suite runs alone in its process, so the process's peak is the flood's.
class tst_PaneMemory : public QObject {
    Q_OBJECT

private slots:
    void lineFloodKeepsPaneBounded_data();
    void lineFloodKeepsPaneBounded();
    void lineBoundKeepsNewestWholeLines();
    void blockOfLineBreaksInsertedInSmallSlices();
};

void tst_PaneMemory::lineFloodKeepsPaneBounded_data() {
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("hex");
    QTest::newRow("line breaks, hex off") << QByteArray("\n") << false;
    QTest::newRow("CR LF and CR, hex on") << QByteArray("\r\n\r") << true;
}

// 16 MiB from a device on loopback through the shown window, fed as the socket takes them.
// Unbounded, each line break was a document line of its own: hundreds of MiB.
void tst_PaneMemory::lineFloodKeepsPaneBounded() {
    QFETCH(QByteArray, pattern);
    QFETCH(bool, hex);
    ServerStandIn server;
    QVERIFY(server.listen());
    WindowFixture fixture(LoopbackSettings(0, server.port(), hex));
    MainWindow& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    LogPane& pane = *form.devicePane;
    const qint64 startKiB = statusKiB("VmRSS");
    DeviceClient device(fixture.startService());
    QVERIFY(device.waitConnected());

    const QByteArray chunk = pattern.repeated(kMiB / pattern.size());
    const qsizetype total = 16 * chunk.size();
    qsizetype sent = 0;
    int mostBlocks = 0;
    const bool delivered = QTest::qWaitFor(
        [&] {
            if (sent < total && device.socket().bytesToWrite() < chunk.size()) {
                device.send(chunk);
                sent += chunk.size();
            }
            mostBlocks = qMax(mostBlocks, pane.blockCount());
            return server.received().size() == total;
        },
        kFloodWaitMs);
    QVERIFY(delivered);
    QCOMPARE(server.received(), chunk.repeated(16));

    // The last blocks' lines may still be on their way to the pane, or waiting in it.
    fixture.settle();
    pane.flush();
    const QStringList lines = pane.lines();
    const qint64 peakKiB = statusKiB("VmHWM");
    qInfo("memory: %lld KiB before the flood, peak %lld KiB; most blocks seen %d", startKiB,
          peakKiB, mostBlocks);
    QVERIFY2(mostBlocks <= LogPane::kMaxLines, qPrintable(QString::number(mostBlocks)));
    QVERIFY(pane.blockCount() <= LogPane::kMaxLines);
    QVERIFY(pane.blockCount() >= LogPane::kMaxLines / 2);
    // The newest lines stay, and only whole lines: a block of line breaks cut into slices
    // and trimmed from the front leaves nothing but the flood's own kinds of line.
    if (hex)
        QVERIFY(lines.constLast().startsWith(QStringLiteral("  0")));
    else
        QCOMPARE(lines.constLast(), QString());
    static const QRegularExpression whole(
        QStringLiteral("^(|  |mmDebug|(Connect to |Accept |--From device ).*|  --string|  --Hex|  "
                       "[0-9A-F]+)$"));
    for (const QString& line : lines)
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line.left(80)));
    // A generous sanity bound: without a line bound this flood took over 1 GiB here.
    QVERIFY2(peakKiB < qint64{320} * 1024, qPrintable(QString::number(peakKiB)));
}

// A pane of its own: a window's relay would put its own lines between the test's.
void tst_PaneMemory::lineBoundKeepsNewestWholeLines() {
    LogPane pane(QStringLiteral("SendDebug"), nullptr);
    const int lineCount = 3 * LogPane::kMaxLines;
    for (int line = 0; line < lineCount; line += 2) {
        pane.appendLine(QStringLiteral("%1\n%2").arg(line).arg(line + 1));
        if (line % 4096 == 0)
            QCoreApplication::processEvents();
    }
    const QStringList lines = pane.lines();
    QVERIFY(pane.blockCount() <= LogPane::kMaxLines);
    QVERIFY(pane.blockCount() >= LogPane::kMaxLines / 2);
    // The newest lines, in order and without a gap.
    const int first = lineCount - static_cast<int>(lines.size());
    for (int index = 0; index < lines.size(); ++index)
        QCOMPARE(lines.at(index), QString::number(first + index));
}

// One block of line breaks is many lines: it is inserted a slice at a time, never at once.
void tst_PaneMemory::blockOfLineBreaksInsertedInSmallSlices() {
    LogPane pane(QStringLiteral("mmDebug"), nullptr);
    int largestStep = 0;
    int blocks = pane.blockCount();
    connect(pane.document(), &QTextDocument::blockCountChanged, this, [&](int count) {
        largestStep = qMax(largestStep, count - blocks);
        blocks = count;
    });
    constexpr int repeats = 16 * 1024;
    const QByteArray block = QByteArray("a\r\nb").repeated(repeats);
    pane.appendBlock(QStringLiteral("  "), block, BlockForm::Text);
    QTRY_COMPARE(blocks, 1 + repeats + 1);
    QVERIFY(largestStep > 0);
    QVERIFY(largestStep <= LogPane::kSliceLines);
    const QStringList lines = pane.lines();
    QCOMPARE(lines.at(1), QStringLiteral("  a"));
    QCOMPARE(lines.at(2), QStringLiteral("ba"));
    QCOMPARE(lines.constLast(), QStringLiteral("b"));
    QCOMPARE(lines.count(QStringLiteral("ba")), repeats - 1);
}

QTEST_MAIN(tst_PaneMemory)
#include "tst_panememory.moc"
