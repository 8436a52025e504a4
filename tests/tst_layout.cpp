#include "WindowFixture.h"

#include "relay/TTimer.h"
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
    void dragSplitterBy(int dx);

    std::unique_ptr<WindowFixture> m_fixture;
};

void tst_Layout::init() {
    m_fixture = std::make_unique<WindowFixture>(LoopbackSettings(0, 9));
    TForm1& form = m_fixture->form();
    form.Relay().call([](RelayCore& core) { core.tmr1->stop(); });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
}

void tst_Layout::cleanup() {
    m_fixture.reset();
}

void tst_Layout::toolStripControls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("btnConnect") << QStringLiteral("btnConnect") << QRect(40, 7, 89, 25);
    QTest::newRow("Button1") << QStringLiteral("Button1") << QRect(136, 7, 89, 25);
    QTest::newRow("edtLocalPort") << QStringLiteral("edtLocalPort") << QRect(312, 8, 73, 23);
    QTest::newRow("edtServer") << QStringLiteral("edtServer") << QRect(512, 8, 225, 23);
    QTest::newRow("edtRemotePort") << QStringLiteral("edtRemotePort") << QRect(744, 8, 73, 23);
    QTest::newRow("chkHex") << QStringLiteral("chkHex") << QRect(848, 8, 97, 17);
    // Labels size themselves to their text: only their place is fixed.
    QTest::newRow("Label1") << QStringLiteral("Label1") << QRect(240, 12, 0, 0);
    QTest::newRow("lblServer") << QStringLiteral("lblServer") << QRect(424, 12, 0, 0);
    QTest::newRow("LabelFrom") << QStringLiteral("LabelFrom") << QRect(16, 44, 0, 0);
    QTest::newRow("LabelTo") << QStringLiteral("LabelTo") << QRect(728, 44, 0, 0);
    QTest::newRow("btnConnections") << QStringLiteral("btnConnections") << QRect(1120, 7, 89, 25);
    QTest::newRow("btnFaults") << QStringLiteral("btnFaults") << QRect(1216, 7, 89, 25);
    QTest::newRow("lblCounters") << QStringLiteral("lblCounters") << QRect(1000, 44, 0, 0);
}

void tst_Layout::toolStripControls() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    TForm1& form = m_fixture->form();
    const QMap<QString, QWidget*> controls{{QStringLiteral("btnConnect"), form.btnConnect},
                                           {QStringLiteral("Button1"), form.Button1},
                                           {QStringLiteral("edtLocalPort"), form.edtLocalPort},
                                           {QStringLiteral("edtServer"), form.edtServer},
                                           {QStringLiteral("edtRemotePort"), form.edtRemotePort},
                                           {QStringLiteral("chkHex"), form.chkHex},
                                           {QStringLiteral("Label1"), form.Label1},
                                           {QStringLiteral("lblServer"), form.lblServer},
                                           {QStringLiteral("LabelFrom"), form.LabelFrom},
                                           {QStringLiteral("LabelTo"), form.LabelTo},
                                           {QStringLiteral("btnConnections"), form.btnConnections},
                                           {QStringLiteral("btnFaults"), form.btnFaults},
                                           {QStringLiteral("lblCounters"), form.lblCounters}};
    QWidget* control = controls.value(name);
    QCOMPARE(control->parentWidget(), form.Panel1);
    if (geometry.size().isEmpty()) {
        QCOMPARE(control->pos(), geometry.topLeft());
        QCOMPARE(control->size(), control->sizeHint());
    } else {
        QCOMPARE(control->geometry(), geometry);
    }
}

void tst_Layout::panelsAndPanes() {
    TForm1& form = m_fixture->form();
    QCOMPARE(form.size(), QSize(1397, 604));
    QCOMPARE(form.Panel1->geometry(), QRect(0, 0, 1397, 65));
    QCOMPARE(form.Panel2->geometry(), QRect(0, 65, 1397, 539));
    QCOMPARE(form.Panel2->frameShadow(), QFrame::Raised);
    QCOMPARE(form.Panel2->lineWidth(), 1);
    QCOMPARE(form.Panel4->geometry(), QRect(1, 1, 1395, 537));
    QCOMPARE(form.Splitter1->handleWidth(), 3);
    QCOMPARE(form.mmDebugFrom->height(), 537);
    QCOMPARE(form.mmDebugTo->x() - (form.mmDebugFrom->x() + form.mmDebugFrom->width()), 3);
    QCOMPARE(form.mmDebugTo->x() + form.mmDebugTo->width(), 1395);
    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    QCOMPARE(form.font().pixelSize(), 15);
    QVERIFY(!form.windowIcon().isNull());
}

void tst_Layout::tabOrderAndFirstFocus() {
    TForm1& form = m_fixture->form();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.btnConnect);
    // The recorder's controls, the tester's view and the faults follow the controls the window
    // always had.
    const RecordingControls& recording = form.Recording();
    const QList<QWidget*> expected{form.btnConnect,
                                   form.edtLocalPort,
                                   form.edtServer,
                                   form.edtRemotePort,
                                   form.chkHex,
                                   form.Button1,
                                   form.mmDebugFrom,
                                   form.mmDebugTo,
                                   recording.checkBox(),
                                   recording.folderButton(),
                                   recording.openButton(),
                                   form.btnConnections,
                                   form.btnFaults,
                                   form.btnConnect};
    for (qsizetype step = 1; step < expected.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected.at(step));
    }
    for (QWidget* passive :
         {static_cast<QWidget*>(form.Panel1), static_cast<QWidget*>(form.Panel2), form.Panel4,
          static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.LabelFrom),
          static_cast<QWidget*>(form.Splitter1), static_cast<QWidget*>(form.lblCounters)})
        QCOMPARE(passive->focusPolicy(), Qt::NoFocus);
}

void tst_Layout::panesTakeEnterAndPassTab() {
    TForm1& form = m_fixture->form();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.mmDebugFrom->setFocus();
    form.mmDebugFrom->moveCursor(QTextCursor::End);
    QTest::keyClick(form.mmDebugFrom, Qt::Key_Return);
    QTest::keyClicks(form.mmDebugFrom, QStringLiteral("typed"));
    QCOMPARE(form.mmDebugFrom->lines(),
             QStringList({QStringLiteral("mmDebug"), QStringLiteral("typed")}));
    QTest::keyClick(form.mmDebugFrom, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.mmDebugTo);
    QCOMPARE(form.mmDebugFrom->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.mmDebugFrom->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.mmDebugFrom->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!form.mmDebugFrom->isReadOnly());
}

void tst_Layout::devicePaneIsHalfTheOuterWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("devicePane");
    QTest::newRow("1413") << 1413 << 706;
    QTest::newRow("1000") << 1000 << 500;
    QTest::newRow("1001 truncates") << 1001 << 500;
    QTest::newRow("narrow") << 400 << 200;
}

void tst_Layout::devicePaneIsHalfTheOuterWidth() {
    QFETCH(int, width);
    QFETCH(int, devicePane);
    TForm1& form = m_fixture->form();
    form.resize(width - (form.frameGeometry().width() - form.width()), 600);
    QTRY_COMPARE(form.frameGeometry().width(), width);
    QTRY_COMPARE(form.mmDebugFrom->width(), devicePane);
    QCOMPARE(form.mmDebugTo->width(), form.Panel4->width() - devicePane - 3);
}

void tst_Layout::dragSplitterBy(int dx) {
    QSplitterHandle* handle = m_fixture->form().Splitter1->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip + QPoint(dx / 2, 0));
    QTest::mouseMove(handle, grip + QPoint(dx, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(dx, 0));
}

void tst_Layout::splitterDragHoldsUntilNextResize() {
    TForm1& form = m_fixture->form();
    const int before = form.mmDebugFrom->width();
    dragSplitterBy(-200);
    // Within the pixel by which the grip sits off the bar's left edge.
    QTRY_VERIFY(qAbs(form.mmDebugFrom->width() - (before - 200)) <= 1);
    const int dragged = form.mmDebugFrom->width();
    QTest::qWait(50);
    QCOMPARE(form.mmDebugFrom->width(), dragged);
    form.resize(1200, 600);
    QTRY_COMPARE(form.mmDebugFrom->width(), form.frameGeometry().width() / 2);
}

void tst_Layout::narrowDevicePaneCollapses() {
    TForm1& form = m_fixture->form();
    dragSplitterBy(PaneSplitter::kMinPaneWidth + 10 - form.mmDebugFrom->width());
    QTRY_VERIFY(qAbs(form.mmDebugFrom->width() - (PaneSplitter::kMinPaneWidth + 10)) <= 1);
    dragSplitterBy(-9);
    QTRY_COMPARE(form.Splitter1->sizes().constFirst(), 0);
    // The cloud pane cannot be squeezed below its minimum.
    form.resize(1000, 600);
    QTRY_COMPARE(form.mmDebugFrom->width(), form.frameGeometry().width() / 2);
    dragSplitterBy(form.mmDebugTo->width());
    QTRY_VERIFY(form.mmDebugTo->width() >= PaneSplitter::kMinPaneWidth);
}

QTEST_MAIN(tst_Layout)
#include "tst_layout.moc"
