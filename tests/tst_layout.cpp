/*
 * Drives the real main window with synthetic keys, mouse events and resizes, and compares
 * geometry, focus and pane contents with fixed expectations. Each test function, and each row of a
 * table, gets a window of its own from init(), which cleanup() destroys again, so a dragged
 * splitter or typed text doesn't carry over. Checks that follow a resize or a drag poll with the
 * QTRY macros, because layout may settle only after events are processed.
 */
#include "WindowFixture.h"

#include "relay/SupervisionTimer.h"
#include "ui/CountersLabel.h"
#include "ui/PaneSplitter.h"
#include "ui/RecordingControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The main window's layout as the user sees it, on the offscreen platform (no window frame,
// so the outer width is the window's width).
class tst_Layout : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void toolStripControls_data();
    void toolStripControls();
    void panelsAndPanes();
    void tabOrderAndFirstFocus();
    void panesTakeEnterAndPassTab();
    void devicePaneIsHalfTheOuterWidth_data();
    void devicePaneIsHalfTheOuterWidth();
    void splitterDragHoldsUntilNextResize();
    void narrowDevicePaneCollapses();

private:
    // Not a slot, so Qt Test doesn't run it as a test.
    void dragSplitterBy(int dx);

    // Set only between init() and cleanup(). Table functions run before init(), so they must not
    // use it.
    std::unique_ptr<WindowFixture> m_fixture;
};

// A failed check in here keeps the test function from running at all.
void tst_Layout::init() {
    m_fixture = std::make_unique<WindowFixture>(LoopbackSettings(0, 9));
    MainWindow& form = m_fixture->form();
    // Stopped before the window is shown, so that supervision ticks play no part in the layout
    // checks.
    form.relay().call([](RelayCore& core) { core.supervisionTimer().stop(); });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
}

void tst_Layout::cleanup() {
    m_fixture.reset();
}

// Rows carry names rather than widget pointers because no window exists yet when the table is
// filled; toolStripControls() looks the names up. Positions are relative to the tool strip.
void tst_Layout::toolStripControls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("startButton") << QStringLiteral("startButton") << QRect(40, 7, 89, 25);
    QTest::newRow("stopButton") << QStringLiteral("stopButton") << QRect(136, 7, 89, 25);
    QTest::newRow("localPortField") << QStringLiteral("localPortField") << QRect(312, 8, 73, 23);
    QTest::newRow("serverField") << QStringLiteral("serverField") << QRect(512, 8, 225, 23);
    QTest::newRow("remotePortField") << QStringLiteral("remotePortField") << QRect(744, 8, 73, 23);
    QTest::newRow("hexCheckBox") << QStringLiteral("hexCheckBox") << QRect(848, 8, 97, 17);
    // Labels size themselves to their text: only their place is fixed.
    QTest::newRow("localPortLabel") << QStringLiteral("localPortLabel") << QRect(240, 12, 0, 0);
    QTest::newRow("serverLabel") << QStringLiteral("serverLabel") << QRect(424, 12, 0, 0);
    QTest::newRow("devicePeerLabel") << QStringLiteral("devicePeerLabel") << QRect(16, 44, 0, 0);
    QTest::newRow("cloudPeerLabel") << QStringLiteral("cloudPeerLabel") << QRect(728, 44, 0, 0);
    QTest::newRow("connectionsButton")
        << QStringLiteral("connectionsButton") << QRect(1120, 7, 89, 25);
    QTest::newRow("faultsButton") << QStringLiteral("faultsButton") << QRect(1216, 7, 89, 25);
    QTest::newRow("countersLabel") << QStringLiteral("countersLabel") << QRect(1000, 44, 0, 0);
}

void tst_Layout::toolStripControls() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    MainWindow& form = m_fixture->form();
    const QMap<QString, QWidget*> controls{
        {QStringLiteral("startButton"), form.startButton},
        {QStringLiteral("stopButton"), form.stopButton},
        {QStringLiteral("localPortField"), form.localPortField},
        {QStringLiteral("serverField"), form.serverField},
        {QStringLiteral("remotePortField"), form.remotePortField},
        {QStringLiteral("hexCheckBox"), form.hexCheckBox},
        {QStringLiteral("localPortLabel"), form.localPortLabel},
        {QStringLiteral("serverLabel"), form.serverLabel},
        {QStringLiteral("devicePeerLabel"), form.devicePeerLabel},
        {QStringLiteral("cloudPeerLabel"), form.cloudPeerLabel},
        {QStringLiteral("connectionsButton"), form.connectionsButton},
        {QStringLiteral("faultsButton"), form.faultsButton},
        {QStringLiteral("countersLabel"), form.countersLabel}};
    // A name without an entry gives a null pointer, which the next line would dereference, so a
    // new row needs an entry in the map as well.
    QWidget* control = controls.value(name);
    QCOMPARE(control->parentWidget(), form.toolStrip);
    // A row of size 0 x 0 marks a label: its position is fixed, but its size must equal its own
    // hint, which varies with text and font.
    if (geometry.size().isEmpty()) {
        QCOMPARE(control->pos(), geometry.topLeft());
        QCOMPARE(control->size(), control->sizeHint());
    } else {
        QCOMPARE(control->geometry(), geometry);
    }
}

void tst_Layout::panelsAndPanes() {
    MainWindow& form = m_fixture->form();
    QCOMPARE(form.size(), QSize(1397, 604));
    QCOMPARE(form.toolStrip->geometry(), QRect(0, 0, 1397, 65));
    // The strip and the frame fill the window without a gap: 65 + 539 = 604.
    QCOMPARE(form.paneFrame->geometry(), QRect(0, 65, 1397, 539));
    QCOMPARE(form.paneFrame->frameShadow(), QFrame::Raised);
    QCOMPARE(form.paneFrame->lineWidth(), 1);
    // The frame's line takes one pixel on each side: 1397 - 2 = 1395 and 539 - 2 = 537.
    QCOMPARE(form.paneArea->geometry(), QRect(1, 1, 1395, 537));
    QCOMPARE(form.paneSplitter->handleWidth(), 3);
    QCOMPARE(form.devicePane->height(), 537);
    // The gap between the panes is exactly the splitter's handle.
    QCOMPARE(form.cloudPane->x() - (form.devicePane->x() + form.devicePane->width()), 3);
    QCOMPARE(form.cloudPane->x() + form.cloudPane->width(), 1395);
    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    QCOMPARE(form.font().pixelSize(), 15);
    QVERIFY(!form.windowIcon().isNull());
}

void tst_Layout::tabOrderAndFirstFocus() {
    MainWindow& form = m_fixture->form();
    // There is no focus widget while no window of the application is active, so activation has to
    // come before the focus checks.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.startButton);
    // The recorder's controls, the tester's view and the faults follow the controls the window
    // always had.
    const RecordingControls& recording = form.recordingControls();
    // The start button stands at both ends, so the last Tab also proves that the order wraps
    // around. Tab skips disabled widgets, so each control listed must be enabled in a freshly
    // started window.
    const QList<QWidget*> expected{
        form.startButton,         form.localPortField,    form.serverField,
        form.remotePortField,     form.hexCheckBox,       form.stopButton,
        form.devicePane,          form.cloudPane,         recording.checkBox(),
        recording.folderButton(), recording.openButton(), form.connectionsButton,
        form.faultsButton,        form.startButton};
    for (qsizetype step = 1; step < expected.size(); ++step) {
        // The key goes to whichever widget has the focus now, so each step builds on the one
        // before; the first wrong stop ends the test.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected.at(step));
    }
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget* passive :
         {static_cast<QWidget*>(form.toolStrip), static_cast<QWidget*>(form.paneFrame),
          form.paneArea, static_cast<QWidget*>(form.localPortLabel),
          static_cast<QWidget*>(form.devicePeerLabel), static_cast<QWidget*>(form.paneSplitter),
          static_cast<QWidget*>(form.countersLabel)})
        QCOMPARE(passive->focusPolicy(), Qt::NoFocus);
}

void tst_Layout::panesTakeEnterAndPassTab() {
    MainWindow& form = m_fixture->form();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.devicePane->setFocus();
    // The pane already holds the line "mmDebug". With the cursor at its end, Enter opens a second
    // line instead of splitting the first.
    form.devicePane->moveCursor(QTextCursor::End);
    QTest::keyClick(form.devicePane, Qt::Key_Return);
    QTest::keyClicks(form.devicePane, QStringLiteral("typed"));
    QCOMPARE(form.devicePane->lines(),
             QStringList({QStringLiteral("mmDebug"), QStringLiteral("typed")}));
    // Tab has to move the focus on to the next pane rather than be typed into the text.
    QTest::keyClick(form.devicePane, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.cloudPane);
    QCOMPARE(form.devicePane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.devicePane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.devicePane->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!form.devicePane->isReadOnly());
}

void tst_Layout::devicePaneIsHalfTheOuterWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("devicePane");
    QTest::newRow("1413") << 1413 << 706;
    QTest::newRow("1000") << 1000 << 500;
    // Half of 1001 is 500.5, and the pane gets 500.
    QTest::newRow("1001 truncates") << 1001 << 500;
    QTest::newRow("narrow") << 400 << 200;
}

void tst_Layout::devicePaneIsHalfTheOuterWidth() {
    QFETCH(int, width);
    QFETCH(int, devicePane);
    MainWindow& form = m_fixture->form();
    // resize() sets the width without the window frame, while the table gives the outer width, so
    // the frame's share is taken off first. It is 0 where the platform draws no frame.
    form.resize(width - (form.frameGeometry().width() - form.width()), 600);
    QTRY_COMPARE(form.frameGeometry().width(), width);
    QTRY_COMPARE(form.devicePane->width(), devicePane);
    // The cloud pane gets what is left after the device pane and the 3-pixel handle. With a pane
    // area of 998, for instance, 998 - 500 - 3 = 495.
    QCOMPARE(form.cloudPane->width(), form.paneArea->width() - devicePane - 3);
}

// Presses the bar at its centre, moves in two steps and releases. A negative dx goes left and
// narrows the device pane. Callers must poll for the resulting width.
void tst_Layout::dragSplitterBy(int dx) {
    // QSplitter numbers a handle by the widget to its right or below; handle 0 is always hidden,
    // so 1 is the bar between the two panes.
    QSplitterHandle* handle = m_fixture->form().paneSplitter->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip + QPoint(dx / 2, 0));
    QTest::mouseMove(handle, grip + QPoint(dx, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(dx, 0));
}

void tst_Layout::splitterDragHoldsUntilNextResize() {
    MainWindow& form = m_fixture->form();
    const int before = form.devicePane->width();
    dragSplitterBy(-200);
    // Within the pixel by which the grip sits off the bar's left edge.
    QTRY_VERIFY(qAbs(form.devicePane->width() - (before - 200)) <= 1);
    const int dragged = form.devicePane->width();
    // Gives a late relayout the time to undo the drag, which the next comparison would then catch.
    QTest::qWait(50);
    QCOMPARE(form.devicePane->width(), dragged);
    // A new window size discards the dragged position: 1200 wide gives half again, 600.
    form.resize(1200, 600);
    QTRY_COMPARE(form.devicePane->width(), form.frameGeometry().width() / 2);
}

void tst_Layout::narrowDevicePaneCollapses() {
    MainWindow& form = m_fixture->form();
    // The distance is target minus current width, so the pane ends about 10 pixels above its
    // minimum whatever width it starts from.
    dragSplitterBy(PaneSplitter::kMinPaneWidth + 10 - form.devicePane->width());
    QTRY_VERIFY(qAbs(form.devicePane->width() - (PaneSplitter::kMinPaneWidth + 10)) <= 1);
    // By arithmetic this leaves about kMinPaneWidth + 1, and there the pane must already have
    // collapsed.
    dragSplitterBy(-9);
    // The splitter's list of sizes reports a collapsed pane as 0.
    QTRY_COMPARE(form.paneSplitter->sizes().constFirst(), 0);
    // The cloud pane cannot be squeezed below its minimum.
    form.resize(1000, 600);
    // The resize also brings the collapsed pane back, at half the width: 500.
    QTRY_COMPARE(form.devicePane->width(), form.frameGeometry().width() / 2);
    // Dragging right by the cloud pane's whole width would leave it nothing, so only its minimum
    // can stop the bar.
    dragSplitterBy(form.cloudPane->width());
    QTRY_VERIFY(form.cloudPane->width() >= PaneSplitter::kMinPaneWidth);
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(tst_Layout)
#include "tst_layout.moc"
