/*
 * Checks a log pane's find bar with real key presses: counting, stepping through matches,
 * highlighting, closing and focus. Text typed in the bar's field starts a search that runs on the
 * event loop, so tests wait in settled() before they trust a count. Expected results come from
 * fixed places or from countInLines(), which recounts the pane's text without the bar. The tests
 * share one member, the window fixture, which is built anew before each run; the flood test swaps
 * in its own, connected to a server.
 */
#include "LoopbackPeers.h"
#include "WindowFixture.h"

#include "common/LiteralMatches.h"
#include "relay/SupervisionTimer.h"
#include "ui/FindBar.h"
#include "ui/PaneActions.h"

#include <QApplication>
#include <QCheckBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <algorithm>
#include <memory>

namespace {

// The longest wait for a search to settle or for the flood to arrive; a passing test goes on as
// soon as the condition is met.
constexpr int kWaitMs = 20000;

// A match as the test sees it: the pane line's index (its first line is 0) and the column.
using Place = QPair<int, qsizetype>;

// The column is the selection's start less the start of its block: a selection from 25 in a block
// that begins at 20 gives column 5. It counts UTF-16 units, as Qt's text positions do.
Place selectedPlace(const LogPane& pane) {
    const QTextCursor cursor = pane.textCursor();
    const QTextBlock block = pane.document()->findBlock(cursor.selectionStart());
    return {block.blockNumber(), cursor.selectionStart() - block.position()};
}

// Typed text: keys for Latin-1, else committed by an input method as CJK text is entered.
void typeText(QWidget& widget, const QString& text) {
    // The bound is 0x80, so only ASCII text goes in as key clicks, and one character above it
    // sends the whole text through the input method. Empty text counts as ASCII and presses no
    // key.
    const bool latin1 = std::all_of(text.cbegin(), text.cend(),
                                    [](QChar character) { return character.unicode() < 0x80; });
    if (latin1) {
        QTest::keyClicks(&widget, text);
        return;
    }
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(&widget, &commit);
}

// The matches of the text in the pane counted line by line, independently of the find bar.
qsizetype countInLines(const LogPane& pane, const QString& text) {
    // Splitting into lines first means a match can't span a line break. Case is ignored here, so
    // the result compares only with a bar whose case option is off.
    qsizetype count = 0;
    for (const QString& line : pane.shownText().split(QLatin1Char('\n')))
        count += MatchCount(line, text, Qt::CaseInsensitive);
    return count;
}

} // namespace

// The find bar of a pane, driven by keys on the shown, active window.
class tst_FindBar : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each data row, so lines and
    // search text from one row can't affect the next.
    void init();
    void cleanup();
    void findCountsAndMovesThroughMatches_data();
    void findCountsAndMovesThroughMatches();
    void highlightsFollowNewLinesAndDroppedLines();
    void escapeClosesAndReturnsFocus();
    void contextMenuOpensFindBar();
    void searchOfFullPaneGoesInSlices();
    void countFollowsFloodWhileOpen();
    void controlsHaveNamesAndKeysInTooltips();

private:
    FindBar& openFindBar(LogPane& pane);
    // Waits until the search went through the pane and the count shows it.
    bool settled(FindBar& bar);

    std::unique_ptr<WindowFixture> m_fixture;
};

void tst_FindBar::init() {
    m_fixture = std::make_unique<WindowFixture>(LoopbackSettings(0, FreeLoopbackPort(), false));
    MainWindow& form = m_fixture->form();
    // With the supervision timer stopped, its timeout can't fire in the middle of a test. The
    // flood test builds another fixture and leaves that one's timer alone.
    form.relay().call([](RelayCore& core) { core.supervisionTimer().stop(); });
    form.show();
    // Keyboard focus belongs to the active window, so the focus checks would fail if the window
    // were merely shown.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

void tst_FindBar::cleanup() {
    m_fixture.reset();
}

// The key goes to the pane, so it gets the focus first. The bar is fetched only after Ctrl+F has
// been handled.
FindBar& tst_FindBar::openFindBar(LogPane& pane) {
    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_F, Qt::ControlModifier);
    return *pane.actions().findBar();
}

// Both conditions are needed: the search may be complete while the label still ends in an ellipsis
// from an earlier state. Waiting also runs the event loop, without which the search would not
// advance. A timeout returns false.
bool tst_FindBar::settled(FindBar& bar) {
    return QTest::qWaitFor(
        [&] { return bar.search().complete() && !bar.count().text().endsWith(u'…'); }, kWaitMs);
}

void tst_FindBar::findCountsAndMovesThroughMatches_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QList<Place>>("matches");
    const QStringList mixed{QStringLiteral("Alpha beta"), QStringLiteral("ALPHA"),
                            QStringLiteral("none"), QStringLiteral("alphaalpha")};
    QTest::newRow("case off") << mixed << QStringLiteral("alpha") << false
                              << QList<Place>{{1, 0}, {2, 0}, {4, 0}, {4, 5}};
    QTest::newRow("case on") << mixed << QStringLiteral("alpha") << true
                             << QList<Place>{{4, 0}, {4, 5}};
    // Two spaces and three characters come before the match in the first line, hence column 5. The
    // last line is a shorter prefix of the text and must not count.
    QTest::newRow("CJK") << QStringList{QStringLiteral("  转发的服务器没连接!"),
                                        QStringLiteral("服务器"), QStringLiteral("服务")}
                         << QStringLiteral("服务器") << false << QList<Place>{{1, 5}, {2, 0}};
    // Read as a pattern, "a.b" would also match "axb". In the second line eleven characters stand
    // before the literal match, so its column is 11.
    QTest::newRow("pattern characters found literally")
        << QStringList{QStringLiteral("a.b axb"), QStringLiteral("(x)*[y]+\\d a.b")}
        << QStringLiteral("a.b") << false << QList<Place>{{1, 0}, {2, 11}};
    QTest::newRow("replacement characters")
        << QStringList{QStringLiteral("ab\uFFFDcd"), QStringLiteral("\uFFFD\uFFFD")}
        << QStringLiteral("\uFFFD") << false << QList<Place>{{1, 2}, {2, 0}, {2, 1}};
    // The search goes on after the end of a match: in "aaaaa" it finds 0 and 2, and the single
    // character left is too short.
    QTest::newRow("occurrences do not overlap")
        << QStringList{QStringLiteral("aaaaa")} << QStringLiteral("aa") << false
        << QList<Place>{{1, 0}, {1, 2}};
    // Each emoji takes two UTF-16 units: "a" is at 0, the first emoji at 1 and 2, "b" at 3 and the
    // second emoji at 4.
    QTest::newRow("characters beyond 16 bits")
        << QStringList{QStringLiteral("a\U0001F600b\U0001F600")} << QStringLiteral("\U0001F600")
        << false << QList<Place>{{1, 1}, {1, 4}};
    QTest::newRow("no match across a line break")
        << QStringList{QStringLiteral("abc"), QStringLiteral("def")} << QStringLiteral("cd")
        << false << QList<Place>{};
    // An empty text could be said to match everywhere; the bar must instead find nothing and leave
    // its count label blank.
    QTest::newRow("empty text") << mixed << QString() << false << QList<Place>{};
}

void tst_FindBar::findCountsAndMovesThroughMatches() {
    QFETCH(QStringList, lines);
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(QList<Place>, matches);
    LogPane& pane = *m_fixture->form().devicePane;
    for (const QString& line : lines)
        pane.appendLine(line);
    // The lines must be in the document before the bar searches it, so the pane is flushed first.
    pane.flush();
    FindBar& bar = openFindBar(pane);
    QVERIFY(bar.isVisible());
    QCOMPARE(QApplication::focusWidget(), &bar.field());
    if (matchCase)
        QTest::keyClick(&bar.field(), Qt::Key_C, Qt::AltModifier);
    // Checked in both cases: without Alt+C the option must still be off, which also shows that it
    // starts off.
    QCOMPARE(bar.matchCase().isChecked(), matchCase);
    typeText(bar.field(), text);
    QVERIFY(settled(bar));
    const auto total = matches.size();
    QCOMPARE(bar.search().matchCount(), total);
    // Enter without a match must not select anything. Returning here also keeps a zero total out
    // of the remainder taken in the loop below.
    if (total == 0) {
        QCOMPARE(bar.count().text(), text.isEmpty() ? QString() : QStringLiteral("无匹配"));
        QTest::keyClick(&bar.field(), Qt::Key_Return);
        QVERIFY(!pane.textCursor().hasSelection());
        return;
    }
    QCOMPARE(bar.count().text(), QStringLiteral("共 %1").arg(total));

    // Enter goes through every match in order and wraps around to the first.
    for (qsizetype step = 0; step <= total; ++step) {
        QTest::keyClick(&bar.field(), Qt::Key_Return);
        QCOMPARE(selectedPlace(pane), matches.at(step % total));
        QCOMPARE(pane.textCursor().selectedText().compare(text, matchCase ? Qt::CaseSensitive
                                                                          : Qt::CaseInsensitive),
                 0);
        // The loop takes one step more than there are matches. With four, the label reads 1/4,
        // 2/4, 3/4, 4/4 and 1/4 again, which leaves the first match selected for the backward
        // steps that follow.
        QTRY_COMPARE(bar.count().text(), QStringLiteral("%1/%2").arg(step % total + 1).arg(total));
    }
    // Shift+Enter and Shift+F3 go back, wrapping at the first; F3 goes on, also from the pane.
    QTest::keyClick(&bar.field(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(selectedPlace(pane), matches.constLast());
    QTest::keyClick(&bar.field(), Qt::Key_F3);
    QCOMPARE(selectedPlace(pane), matches.constFirst());
    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selectedPlace(pane), matches.constLast());
    QTest::mouseClick(&bar.previousButton(), Qt::LeftButton);
    // The last match was selected, so one step back is index total - 2; a lone match would wrap to
    // itself at index 0.
    QCOMPARE(selectedPlace(pane), matches.at(total - (total > 1 ? 2 : 1)));
    QTest::mouseClick(&bar.nextButton(), Qt::LeftButton);
    QCOMPARE(selectedPlace(pane), matches.constLast());
}

void tst_FindBar::highlightsFollowNewLinesAndDroppedLines() {
    LogPane& pane = *m_fixture->form().cloudPane;
    const QString needle = QStringLiteral("needle");
    FindBar& bar = openFindBar(pane);
    // The text is searched while the pane has no match, so every later match must come from the
    // bar following new lines.
    QTest::keyClicks(&bar.field(), needle);
    QVERIFY(settled(bar));
    QCOMPARE(bar.count().text(), QStringLiteral("无匹配"));

    pane.appendLine(QStringLiteral("first needle, needle"));
    pane.appendLine(QStringLiteral("second NEEDLE"));
    QTRY_COMPARE(bar.count().text(), QStringLiteral("共 3"));
    // The new lines are in view: each match is highlighted.
    QTRY_COMPARE(pane.extraSelections().size(), 3);
    for (const QTextEdit::ExtraSelection& highlight : pane.extraSelections())
        QCOMPARE(highlight.cursor.selectedText().toLower(), needle);

    // Lines enough for the bound to drop the first ones, with their matches.
    const int lineCount = LogPane::kMaxLines + LogPane::kMaxLines / 2;
    for (int line = 0; line < lineCount; ++line) {
        pane.appendLine(line % 3 == 0 ? QStringLiteral("%1 needle").arg(line)
                                      : QString::number(line));
        // Handling events now and then lets the pane and the search work while lines are still
        // being added and dropped, not just once at the end.
        if (line % 4096 == 0)
            QCoreApplication::processEvents();
    }
    pane.flush();
    QVERIFY(pane.firstLineNumber() > 0);
    QVERIFY(!pane.shownText().contains(QStringLiteral("first needle")));
    QVERIFY(settled(bar));
    // The bound decides how many matching lines remain, so the expected number is recounted from
    // the pane and not worked out here.
    QTRY_COMPARE(bar.search().matchCount(), countInLines(pane, needle));
    QTRY_COMPARE(bar.count().text(), QStringLiteral("共 %1").arg(countInLines(pane, needle)));
    QTRY_VERIFY(!pane.extraSelections().isEmpty());
    // Position of the first block in view. A highlight that starts before it would belong to a
    // line scrolled out of sight or to a stale position.
    const int firstShown = pane.cursorForPosition(QPoint(0, 0)).block().position();
    for (const QTextEdit::ExtraSelection& highlight : pane.extraSelections()) {
        // No lower-casing is needed now, because the line with the capital NEEDLE was dropped
        // along with the first ones.
        QCOMPARE(highlight.cursor.selectedText(), needle);
        QVERIFY(highlight.cursor.selectionStart() >= firstShown);
    }
    // Going to a match and back from the end still works on the numbers the bound shifted.
    QTest::keyClick(&bar.field(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(pane.textCursor().selectedText(), needle);
    // Every third line matches. For an even kMaxLines the line count is a multiple of 3, so the
    // last match is three below it: a bound of 10 gives 15 lines, and the last multiple is 12.
    QCOMPARE(pane.textCursor().block().text(), QStringLiteral("%1 needle").arg(lineCount - 3));
}

void tst_FindBar::escapeClosesAndReturnsFocus() {
    LogPane& pane = *m_fixture->form().devicePane;
    pane.appendLine(QStringLiteral("x marks the spot"));
    FindBar& bar = openFindBar(pane);
    QTest::keyClicks(&bar.field(), QStringLiteral("x"));
    // Highlights must be there before Escape is pressed, or finding none afterwards would prove
    // nothing.
    QTRY_VERIFY(!pane.extraSelections().isEmpty());
    QTest::keyClick(&bar.field(), Qt::Key_Escape);
    QVERIFY(bar.isHidden());
    QCOMPARE(QApplication::focusWidget(), &pane);
    QVERIFY(pane.extraSelections().isEmpty());
    // Closing throws the matches away, so opening the bar again has to repeat the search for the
    // text it kept.
    QCOMPARE(bar.search().matchCount(), 0);

    // Opened again, it keeps its text selected for typing over; Escape from the pane closes
    // it too.
    openFindBar(pane);
    QVERIFY(bar.isVisible());
    QCOMPARE(bar.field().selectedText(), QStringLiteral("x"));
    QVERIFY(settled(bar));
    QCOMPARE(bar.count().text(), QStringLiteral("共 1"));
    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_Escape);
    QVERIFY(bar.isHidden());
    QCOMPARE(QApplication::focusWidget(), &pane);
}

void tst_FindBar::contextMenuOpensFindBar() {
    LogPane& pane = *m_fixture->form().cloudPane;
    pane.appendLine(QStringLiteral("select me please"));
    pane.flush();
    // A selection within one line becomes the text to find.
    QTextCursor selection(pane.document()->lastBlock());
    // The cursor starts at the beginning of the last block, and seven characters cover "select"
    // and the space after it. That space must reach the field untrimmed.
    selection.setPosition(selection.position() + 7, QTextCursor::KeepAnchor);
    pane.setTextCursor(selection);
    pane.actions().findAction().trigger();
    FindBar& bar = *pane.actions().findBar();
    QVERIFY(bar.isVisible());
    QCOMPARE(bar.field().text(), QStringLiteral("select "));
    QCOMPARE(QApplication::focusWidget(), &bar.field());
    QVERIFY(settled(bar));
    // The selection already is the only match, so the label gives its place, 1/1, instead of just
    // a total.
    QCOMPARE(bar.count().text(), QStringLiteral("1/1"));
    // The bar floats over the pane's top right without moving or resizing the pane.
    QVERIFY(pane.rect().contains(bar.geometry()));
    // The gap is measured from the viewport, not from the pane, because a vertical scroll bar
    // takes its width from the viewport's right side.
    QCOMPARE(pane.viewport()->geometry().right() - bar.geometry().right(), 4);
}

// A full pane is searched a slice per turn of the event loop; the count ends up right.
void tst_FindBar::searchOfFullPaneGoesInSlices() {
    LogPane& pane = *m_fixture->form().devicePane;
    // Each line has 68 dots, two spaces, "Token", its number and a line break. Over 100000 lines
    // the numbers add 488890 digits to 7600000 other characters, which passes the 8000000 checked
    // below.
    const QString filler(68, QLatin1Char('.'));
    const int lineCount = 100000;
    for (int line = 0; line < lineCount; ++line)
        pane.appendLine(QStringLiteral("%1 %2 Token").arg(filler).arg(line));
    pane.flush();
    QVERIFY(pane.document()->characterCount() > 8000000);
    // The first line number is still 0, so the bound dropped nothing and each appended line should
    // give one match.
    QCOMPARE(pane.firstLineNumber(), 0);
    FindBar& bar = openFindBar(pane);
    QSignalSpy progress(&bar.search(), &PaneSearch::matchesChanged);
    // Setting the whole text at once starts one search for it. No event is processed before the
    // next check, so a search that ran through in a single go would be caught there.
    bar.field().setText(QStringLiteral("token"));
    QVERIFY(!bar.search().complete());
    QVERIFY(settled(bar));
    QCOMPARE(bar.search().matchCount(), lineCount);
    // At least one signal per slice is expected: if a slice were 1000 lines, that would be 100
    // signals.
    QVERIFY(progress.count() >= lineCount / PaneSearch::kSliceLines);
    QCOMPARE(bar.count().text(), QStringLiteral("共 %1").arg(lineCount));
}

// Device blocks flood the pane while the bar is open: the count keeps up with what the pane
// shows, line by line.
void tst_FindBar::countFollowsFloodWhileOpen() {
    ServerStandIn server;
    // The server has to listen first, as its port goes into the settings of the new fixture. That
    // fixture replaces the one from init(), so the window must be shown and activated again.
    QVERIFY(server.listen());
    m_fixture = std::make_unique<WindowFixture>(LoopbackSettings(0, server.port(), true));
    MainWindow& form = m_fixture->form();
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    LogPane& pane = *form.devicePane;
    FindBar& bar = openFindBar(pane);
    QTest::keyClicks(&bar.field(), QStringLiteral("ok"));
    DeviceClient device(m_fixture->startService());
    QVERIFY(device.waitConnected());
    // The repeated piece is 10 bytes long and matches twice, once in each of its lines; "ko" does
    // not match. A block is therefore 20000 bytes, and 400 of them make 8000000.
    const QByteArray block = QByteArray("OK\r\nok ko\n").repeated(2000);
    const int blocks = 400;
    for (int sent = 0; sent < blocks; ++sent)
        device.send(block);
    // Once the server has every byte, the whole flood has passed through the relay, and the flush
    // then puts the last of it into the pane.
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), blocks * block.size(), kWaitMs);
    pane.flush();
    QVERIFY(settled(bar));
    QTRY_COMPARE(bar.search().matchCount(), countInLines(pane, QStringLiteral("ok")));
    // Without this check, an empty pane would pass the comparison above with zero on both sides.
    QVERIFY(bar.search().matchCount() > 0);
}

void tst_FindBar::controlsHaveNamesAndKeysInTooltips() {
    LogPane& pane = *m_fixture->form().devicePane;
    FindBar& bar = openFindBar(pane);
    const QList<QPair<QWidget*, QString>> controls{
        {&bar.field(), QStringLiteral("Ctrl+F")},
        {&bar.previousButton(), QStringLiteral("Shift+F3")},
        {&bar.nextButton(), QStringLiteral("F3")},
        {&bar.matchCase(), QStringLiteral("Alt+C")},
        {&bar.closeButton(), QStringLiteral("Esc")},
        {&pane.newLinesButton(), QStringLiteral("Ctrl+End")}};
    for (const auto& [control, key] : controls) {
        QVERIFY(!control->accessibleName().isEmpty());
        QVERIFY2(control->toolTip().contains(key), qPrintable(control->toolTip()));
    }
    QVERIFY(!bar.count().accessibleName().isEmpty());
    // With the bar open, Tab goes from the pane through the bar to the next pane.
    pane.setFocus();
    const QList<QWidget*> order{&bar.field(),       &bar.previousButton(),
                                &bar.nextButton(),  &bar.matchCase(),
                                &bar.closeButton(), m_fixture->form().cloudPane};
    for (QWidget* next : order) {
        // Each Tab goes to whichever widget has the focus now, so a wrong step fails at once, at
        // the control where the order breaks.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

// Supplies main() with a QApplication, which widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(tst_FindBar)
#include "tst_findbar.moc"
