/*
 * Runs the log panes inside a real main window and checks scrolling, the context menu, clearing,
 * saving and copying. init() builds a fresh window for each test row and cleanup() takes it down,
 * so pane text does not carry over, while files in the temporary folder do. Tests feed a pane with
 * appendLine(), which may leave text waiting, and usually call flush() before looking at the view.
 * They then act through the mouse, keys, menu actions or saveTo(), and compare text, files, the
 * clipboard or error dialogs.
 */
#include "WindowFixture.h"

#include "relay/SupervisionTimer.h"
#include "ui/FindBar.h"
#include "ui/PaneActions.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <memory>

namespace {

constexpr int kWaitMs = 10000;

// Gives the whole line under the viewport's top left pixel, even if the line is wrapped and its
// first rows are scrolled out of sight.
QString topLine(const LogPane& pane) {
    return pane.cursorForPosition(QPoint(0, 0)).block().text();
}

// The pane's last line is in view.
bool atEnd(const LogPane& pane) {
    // The last pixel row inside the viewport: y is 299 for a height of 300.
    const QPoint bottom(0, pane.viewport()->height() - 1);
    return pane.cursorForPosition(bottom).block() == pane.document()->lastBlock();
}

void appendNumbered(LogPane& pane, int from, int count) {
    for (int line = from; line < from + count; ++line) {
        pane.appendLine(QStringLiteral("line %1").arg(line));
        if (line % 4096 == 0)
            QCoreApplication::processEvents();
    }
}

// The marker text keeps a file that cannot be opened distinct from an empty one in a comparison.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// The panes as a place to work: the view that follows the end or stays still, and the
// commands of the context menu (clear, save, copy all).
class tst_Panes : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void viewStaysStillUntilReturnedToEnd_data();
    void viewStaysStillUntilReturnedToEnd();
    void contextMenuKeepsStandardEntries();
    void clearEmptiesPaneAndWaitingLines();
    void saveWritesWhatPaneShows();
    void saveRefusedLeavesFileAsItWas_data();
    void saveRefusedLeavesFileAsItWas();
    void copyAllTakesWholeText();

private:
    // Valid only between init() and cleanup(); outside them the fixture pointer is null.
    MainWindow& form() { return m_fixture->form(); }

    std::unique_ptr<WindowFixture> m_fixture;
    // Lives as long as the test object. A test that left another file directly in this folder
    // would break the listing in saveWritesWhatPaneShows(); subfolders are not counted there.
    QTemporaryDir m_folder;
};

void tst_Panes::init() {
    m_fixture = std::make_unique<WindowFixture>(LoopbackSettings(0, 9, false));
    // Keeps the timer's ticks out of tests that compare exact pane text.
    form().relay().call([](RelayCore& core) { core.supervisionTimer().stop(); });
    form().show();
    QApplication::setActiveWindow(&form());
    // Shortcuts and keyboard focus need an active window, so a test must not start before this
    // holds.
    QVERIFY(QTest::qWaitForWindowActive(&form()));
}

void tst_Panes::cleanup() {
    m_fixture.reset();
}

void tst_Panes::viewStaysStillUntilReturnedToEnd_data() {
    QTest::addColumn<bool>("select");
    QTest::newRow("scrolled up, back with the button") << false;
    QTest::newRow("text selected, back with Ctrl+End") << true;
}

// Lines keep coming, enough for the bound to drop lines above the view: the view shows the
// same line until the user returns to the end, where it follows again.
void tst_Panes::viewStaysStillUntilReturnedToEnd() {
    QFETCH(bool, select);
    LogPane& pane = *form().devicePane;
    const int filled = LogPane::kMaxLines - 1000;
    appendNumbered(pane, 0, filled);
    pane.flush();
    QVERIFY(atEnd(pane));
    QVERIFY(pane.newLinesButton().isHidden());
    if (select) {
        // The view is still at the end here, so the selection alone has to hold it. Four
        // characters cover the word "line" of the top visible line.
        const QTextBlock block = pane.cursorForPosition(QPoint(0, 0)).block();
        QTextCursor selection(block);
        selection.setPosition(block.position() + 4, QTextCursor::KeepAnchor);
        pane.setTextCursor(selection);
    } else {
        for (int page = 0; page < 3; ++page)
            pane.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        QVERIFY(!atEnd(pane));
    }
    // Remembered as text, because block numbers shift when lines are dropped from the top.
    const QString shown = topLine(pane);

    appendNumbered(pane, filled, LogPane::kMaxLines / 2);
    QTRY_VERIFY_WITH_TIMEOUT(pane.firstLineNumber() > 0, kWaitMs);
    pane.flush();
    QCOMPARE(topLine(pane), shown);
    QVERIFY(pane.newLinesButton().isVisible());
    QVERIFY(!atEnd(pane));

    if (select) {
        pane.setFocus();
        // Moving the text cursor to the end also drops the selection that held the view.
        QTest::keyClick(&pane, Qt::Key_End, Qt::ControlModifier);
    } else {
        QTest::mouseClick(&pane.newLinesButton(), Qt::LeftButton);
    }
    QVERIFY(atEnd(pane));
    QVERIFY(pane.newLinesButton().isHidden());
    QVERIFY(!pane.textCursor().hasSelection());
    appendNumbered(pane, filled + LogPane::kMaxLines / 2, 100);
    pane.flush();
    QVERIFY(atEnd(pane));
    QVERIFY(pane.newLinesButton().isHidden());
    QCOMPARE(pane.document()->lastBlock().text(),
             QStringLiteral("line %1").arg(filled + LogPane::kMaxLines / 2 + 99));
}

void tst_Panes::contextMenuKeepsStandardEntries() {
    LogPane& pane = *form().cloudPane;
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            pane.viewport()->mapToGlobal(QPoint(10, 10)));
    // sendEvent() returns only when the handler does, so the menu has to open without an event
    // loop of its own; exec() would hold the test here.
    QApplication::sendEvent(pane.viewport(), &event);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        // Qt's standard entries are known by object name, which does not change with the
        // translation as their text does.
        if (!action->isSeparator())
            entries.append(action->objectName().isEmpty() ? action->text() : action->objectName());
    }
    for (const QString& standard :
         {QStringLiteral("edit-copy"), QStringLiteral("edit-paste"), QStringLiteral("select-all")})
        QVERIFY2(entries.contains(standard), qPrintable(entries.join(u',')));
    const PaneActions& actions = pane.actions();
    // Compares pointers: the menu must hold the pane's own action objects, not lookalikes.
    for (const QAction* own : {&actions.findAction(), &actions.copyAllAction(),
                               &actions.saveAction(), &actions.clearAction()})
        QVERIFY(menu->actions().contains(own));
    QCOMPARE(actions.findAction().shortcut(), QKeySequence(QKeySequence::Find));
    QCOMPARE(actions.saveAction().shortcut(), QKeySequence(QKeySequence::Save));
    menu->close();
}

void tst_Panes::clearEmptiesPaneAndWaitingLines() {
    LogPane& pane = *form().devicePane;
    appendNumbered(pane, 0, 100);
    pane.flush();
    pane.actions().openFindBar();
    FindBar& bar = *pane.actions().findBar();
    bar.field().setText(QStringLiteral("line"));
    // One match in each of the 100 numbered lines; the pane's opening line has none.
    QTRY_COMPARE(bar.count().text(), QStringLiteral("共 100"));
    pane.appendLine(QStringLiteral("waiting"));

    pane.actions().clearAction().trigger();
    QCOMPARE(pane.shownText(), QString());
    // The pane is still the same pane: no undo history, lines wrapping anywhere.
    QVERIFY(!pane.document()->isUndoRedoEnabled());
    QCOMPARE(pane.wordWrapMode(), QTextOption::WrapAnywhere);
    // The find bar catches up with a change later, hence the retry.
    QTRY_COMPARE(bar.count().text(), QStringLiteral("无匹配"));
    // What was still waiting is gone too, and the next line starts at the top.
    pane.appendLine(QStringLiteral("line after"));
    // Had "waiting" survived the clear, it would come before this line.
    QCOMPARE(pane.lines(), QStringList(QStringLiteral("line after")));
    QTRY_COMPARE(bar.count().text(), QStringLiteral("共 1"));
}

// The save dialog, driven as a user would, writes the pane's text as UTF-8, nothing else.
void tst_Panes::saveWritesWhatPaneShows() {
    LogPane& pane = *form().cloudPane;
    pane.appendLine(QStringLiteral("  转发的服务器没连接!"));
    pane.appendLine(QStringLiteral("bad \uFFFD, no-break\u00A0space"));
    pane.flush();
    const QString path = m_folder.filePath(QStringLiteral("saved.txt"));
    QString proposed;
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // A proposed name that is no longer null marks the dialog as handled, so later ticks leave
        // it alone.
        if (!dialog || !proposed.isNull())
            return;
        proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        dialog->selectFile(path);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    // Must start before trigger(), which stays in the modal dialog's loop until a tick accepts it.
    driver.start(10);
    pane.actions().saveAction().trigger();
    driver.stop();
    QVERIFY2(proposed.startsWith(QStringLiteral("SendDebug-")) &&
                 proposed.endsWith(QStringLiteral(".txt")),
             qPrintable(proposed));
    // "SendDebug" is the line the pane already held. The no-break space must survive as such,
    // though QTextDocument::toPlainText() would turn it into a plain space.
    const QByteArray expected =
        QStringLiteral("SendDebug\n  转发的服务器没连接!\nbad \uFFFD, no-break\u00A0space\n")
            .toUtf8();
    QCOMPARE(fileBytes(path), expected);

    // Saving again replaces the whole file and leaves no temporary file beside it.
    pane.clearLines();
    pane.appendLine(QStringLiteral("short"));
    pane.flush();
    pane.actions().saveTo(path);
    QCOMPARE(fileBytes(path), QByteArray("short\n"));
    // Hidden files are listed too, so a leftover with a dot name would show.
    QCOMPARE(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList(QStringLiteral("saved.txt")));
    QCOMPARE(m_fixture->takeErrorDialog(200), QString());
}

void tst_Panes::saveRefusedLeavesFileAsItWas_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QFileDevice::Permissions>("folderMode");
    QTest::addColumn<QFileDevice::Permissions>("fileMode");
    QTest::addColumn<QString>("reason");
    // The execute bit lets the owner enter the folder; without it the file inside could not be
    // reached.
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions writable = readOnly | QFileDevice::WriteOwner;
    // Each row makes just one of the two read-only, so the reason shown can have only one cause.
    QTest::newRow("read-only folder")
        << QStringLiteral("ro") << readOnly << (QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        << QStringLiteral("文件夹只读");
    QTest::newRow("read-only file")
        << QStringLiteral("rw") << writable << QFileDevice::Permissions(QFileDevice::ReadOwner)
        << QStringLiteral("文件只读");
}

// Refused even for root, whom the system would let through: the mode says read-only.
void tst_Panes::saveRefusedLeavesFileAsItWas() {
    QFETCH(QString, folder);
    QFETCH(QFileDevice::Permissions, folderMode);
    QFETCH(QFileDevice::Permissions, fileMode);
    QFETCH(QString, reason);
    QVERIFY(QDir(m_folder.path()).mkpath(folder));
    const QString folderPath = m_folder.filePath(folder);
    const QString path = QDir(folderPath).filePath(QStringLiteral("kept.txt"));
    {
        // Written while the folder still accepts new files, and closed by the scope before the
        // modes change.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old text\n");
    }
    QVERIFY(QFile::setPermissions(path, fileMode));
    QVERIFY(QFile::setPermissions(folderPath, folderMode));
    LogPane& pane = *form().devicePane;
    pane.appendLine(QStringLiteral("new text"));
    pane.flush();

    pane.actions().saveTo(path);
    const QString shown = m_fixture->takeErrorDialog();
    // Restored before the checks, since a failing check returns at once and the temporary folder
    // could then not be removed.
    QFile::setPermissions(folderPath, folderMode | QFileDevice::WriteOwner);
    QVERIFY2(shown.contains(path) && shown.contains(reason), qPrintable(shown));
    QCOMPARE(fileBytes(path), QByteArray("old text\n"));
    QCOMPARE(QDir(folderPath).entryList(QDir::Files | QDir::Hidden),
             QStringList(QStringLiteral("kept.txt")));

    // A folder that does not exist is refused the same way.
    pane.actions().saveTo(m_folder.filePath(QStringLiteral("missing/new.txt")));
    QVERIFY(m_fixture->takeErrorDialog().contains(QStringLiteral("文件夹不存在")));
}

void tst_Panes::copyAllTakesWholeText() {
    LogPane& pane = *form().devicePane;
    // One call with a CRLF inside becomes two lines, and the copy joins them with a bare newline.
    pane.appendLine(QStringLiteral("one\r\ntwo 三"));
    pane.flush();
    // Text left from before must not pass for the copy.
    QApplication::clipboard()->clear();
    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("mmDebug\none\ntwo 三"));
    // The copy must not work by selecting the pane's text and leaving it selected.
    QVERIFY(!pane.textCursor().hasSelection());
}

// Creates the QApplication that widgets need. The moc output is included below because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_Panes)
#include "tst_panes.moc"
