#include "RecordedOutput.h"
#include "common/BoundedLines.h"
#include "control/PaneTail.h"
#include "ui/PaneFeed.h"

#include <QTest>

// The one rule by which the pane, the feed that carries lines to it and the control interface's
// tail keep their lines, at its edges: a bound reached exactly keeps every line, one character
// or line more drops the oldest whole line, and the newest line stays even alone over a bound.
class tst_BoundedLines final : public QObject {
    Q_OBJECT

private slots:
    void edges_data();
    void edges();
    void feedAndTailKeepWhatTheRuleKeeps_data();
    void feedAndTailKeepWhatTheRuleKeeps();
};

namespace {

// A line of the given characters, counted with its break.
QString lineTaking(qsizetype chars, QChar fill) {
    return QString(chars - 1, fill);
}

// A line that makes the given number of pane lines.
QString lineMaking(qsizetype lines, QChar fill) {
    QStringList parts;
    for (qsizetype index = 0; index < lines; ++index)
        parts.append(QString(fill));
    return parts.join(QLatin1Char('\n'));
}

struct Case {
    QStringList lines;
    qsizetype kept;
};

// The cases for a pair of bounds: each ends with the lines the rule keeps, newest last.
Case caseFor(const QString& name, qsizetype maxChars, qsizetype maxLines) {
    const QChar a = QLatin1Char('a');
    const QChar b = QLatin1Char('b');
    const QChar c = QLatin1Char('c');
    if (name == QStringLiteral("chars exactly at the bound"))
        return {{lineTaking(maxChars / 2, a), lineTaking(maxChars - maxChars / 2, b)}, 2};
    if (name == QStringLiteral("one char over the bound"))
        return {{lineTaking(maxChars / 2, a), lineTaking(maxChars - maxChars / 2 + 1, b)}, 1};
    if (name == QStringLiteral("lines exactly at the bound"))
        return {{lineMaking(maxLines - 1, a), lineMaking(1, b)}, 2};
    if (name == QStringLiteral("one line over the bound"))
        return {{lineMaking(maxLines - 1, a), lineMaking(2, b)}, 1};
    if (name == QStringLiteral("newest alone over the bound"))
        return {{lineMaking(1, a), lineMaking(1, b), lineTaking(maxChars + 10, c)}, 1};
    return {};
}

const QStringList kCaseNames{
    QStringLiteral("chars exactly at the bound"), QStringLiteral("one char over the bound"),
    QStringLiteral("lines exactly at the bound"), QStringLiteral("one line over the bound"),
    QStringLiteral("newest alone over the bound")};

// The pane lines that the last kept entries make.
QStringList paneLinesOf(const QStringList& entries, qsizetype kept) {
    QStringList lines;
    for (const QString& entry : entries.mid(entries.size() - kept))
        lines.append(entry.split(QLatin1Char('\n')));
    return lines;
}

} // namespace

void tst_BoundedLines::edges_data() {
    QTest::addColumn<QString>("name");
    for (const QString& name : kCaseNames)
        QTest::newRow(qPrintable(name)) << name;
}

void tst_BoundedLines::edges() {
    QFETCH(QString, name);
    const qsizetype maxChars = 64;
    const qsizetype maxLines = 8;
    const Case scenario = caseFor(name, maxChars, maxLines);
    BoundedLines queue(maxChars, maxLines);
    qsizetype dropped = 0;
    for (const QString& line : scenario.lines)
        dropped += queue.push(PaneLine::ofText(line));
    QCOMPARE(queue.size(), scenario.kept);
    QCOMPARE(dropped, scenario.lines.size() - scenario.kept);
    QCOMPARE(queue.rbegin()->rendered(), scenario.lines.constLast());
    QVERIFY(queue.size() == 1 || (queue.chars() <= maxChars && queue.lineCount() <= maxLines));

    // What a pane takes out leaves the count as it was before the line came.
    const std::vector<PaneLine> taken = queue.takeFront(queue.size());
    QCOMPARE(static_cast<qsizetype>(taken.size()), scenario.kept);
    QCOMPARE(queue.chars(), qsizetype{0});
    QCOMPARE(queue.lineCount(), qsizetype{0});
}

void tst_BoundedLines::feedAndTailKeepWhatTheRuleKeeps_data() {
    edges_data();
}

// The tail stands in front of the feed, which delivers to the window's output, as in the
// program; with the feed bounded like the tail, both end with the same lines.
void tst_BoundedLines::feedAndTailKeepWhatTheRuleKeeps() {
    QFETCH(QString, name);
    const Case scenario = caseFor(name, PaneTail::kMaxChars, PaneTail::kMaxLines);
    RecordedOutput window;
    PaneFeed feed(window, PaneTail::kMaxChars, PaneTail::kMaxLines);
    PaneTail tail(feed);
    for (const QString& line : scenario.lines)
        tail.appendLine(Pane::Device, line);
    feed.deliver();
    const QStringList expected = paneLinesOf(scenario.lines, scenario.kept);
    QCOMPARE(window.lines(Pane::Device), expected);
    QCOMPARE(tail.lastLines(Pane::Device, PaneTail::kMaxLines + 10), expected);
}

QTEST_MAIN(tst_BoundedLines)
#include "tst_boundedlines.moc"
