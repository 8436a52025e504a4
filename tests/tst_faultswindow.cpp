/*
 * Drives the faults window as a user would, typing fault lines, clicking its buttons and ticking
 * its table, then compares what the window reports with what passes between a device client and a
 * server over loopback. A FaultedWindow is built and started in each test, so no fault carries
 * over. Bytes written by the server travel toward the device, which lets a hold be seen twice: the
 * table counts it and the device receives nothing. Feedback is compared straight after a click,
 * while effects on traffic are waited for.
 */
#include "LinkedWindow.h"

#include "relay/FaultEngine.h"
#include "ui/ConnectionsModel.h"
#include "ui/ConnectionsWindow.h"
#include "ui/CountersLabel.h"
#include "ui/FaultsWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

// An upper limit, not a pause: the waiting macros return as soon as their condition holds, so only
// a failing test spends the whole time.
constexpr int kWaitMs = 10000;

struct FaultedWindow : LinkedWindow {
    FaultedWindow() : LinkedWindow(false) {}

    // The base must have started before the form is used. Tests check the result before they call
    // faults(), which dereferences the form's window pointer.
    bool start() {
        if (!LinkedWindow::start())
            return false;
        form().faultsButton->click();
        return QTest::qWaitForWindowExposed(&faults());
    }
    FaultsWindow& faults() { return *form().faultsWindow; }
    // Key clicks insert at the cursor, so the field is cleared first; otherwise the new line would
    // mix with the text that selecting a row puts there.
    void type(const QString& line) {
        faults().lineEdit().clear();
        QTest::keyClicks(&faults().lineEdit(), line);
    }
    // A cell outside the table or without an item gives an empty string, so a comparison fails
    // with a message instead of dereferencing null.
    QString cell(int row, int column) {
        const QTableWidgetItem* item = faults().table().item(row, column);
        return item ? item->text() : QString();
    }
    // The fixture is settled before the pane is read, since a line logged for the last action may
    // not be there yet.
    QStringList cloudLines() {
        fixture.settle();
        return LoggedLines(*form().cloudPane);
    }
};

bool anyLineContains(const QStringList& lines, const QString& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.contains(text); });
}

} // namespace

// Faults set through the real window act on real sockets on 127.0.0.1, and the window, the
// panes, the counters and the connections table show them.
class tst_FaultsWindow : public QObject {
    Q_OBJECT

private slots:
    void faultAddedInTheWindowActsAndIsSeen();
    void badLineIsRefusedWithItsReason();
    void chosenFaultIsChangedInPlaceOfTheOld();
    void refusedChangeLeavesTheHoldHolding();
    void savedFaultsLoadAgain();
};

void tst_FaultsWindow::faultAddedInTheWindowActsAndIsSeen() {
    FaultedWindow window;
    QVERIFY(window.start());
    std::unique_ptr<DeviceClient> device = window.connectDevice();
    QVERIFY(device);
    // The server's side of the link is awaited too, because connection(0) is used below.
    QTRY_COMPARE_WITH_TIMEOUT(window.server.connectionCount(), 1, kWaitMs);

    window.type(QStringLiteral("hold link toward-device"));
    window.faults().addButton().click();
    QCOMPARE(window.faults().feedback().text(), QStringLiteral("已添加"));
    QCOMPARE(window.faults().table().rowCount(), 1);
    QCOMPARE(window.cell(0, FaultsWindow::Name), QStringLiteral("Fault1"));
    QCOMPARE(window.cell(0, FaultsWindow::Description), QStringLiteral("暂停 往设备"));
    QCOMPARE(window.cell(0, FaultsWindow::State), QStringLiteral("作用中"));
    QVERIFY(anyLineContains(window.cloudLines(),
                            QStringLiteral("--故障 [Fault1] 暂停 往设备: 开始 127.0.0.1")));
    QTRY_VERIFY_WITH_TIMEOUT(
        window.form().countersLabel->text().endsWith(QStringLiteral(" | 故障 1")), kWaitMs);
    QVERIFY(window.form().countersLabel->styleSheet().contains(QStringLiteral("red")));
    window.form().connectionsButton->click();
    const ConnectionsModel& model = window.form().connectionsWindow->model();
    QTRY_VERIFY_WITH_TIMEOUT(model.index(0, ConnectionsModel::State)
                                 .data()
                                 .toString()
                                 .endsWith(QStringLiteral("故障 1")),
                             kWaitMs);

    // The count must reach 1 before the device is checked. Without that wait, an empty buffer
    // could just mean that the bytes were still on their way.
    window.server.connection(0)->write("held back");
    QTRY_COMPARE_WITH_TIMEOUT(window.cell(0, FaultsWindow::Acted), QStringLiteral("1"), kWaitMs);
    QVERIFY(device->received.isEmpty());

    // Changing the check state in code goes through the table's own change signal, as a click on
    // the box would.
    QTableWidgetItem* enabled = window.faults().table().item(0, FaultsWindow::Enabled);
    enabled->setCheckState(Qt::Unchecked);
    QCOMPARE(window.faults().feedback().text(), QStringLiteral("已停用"));
    // Ending a hold releases what it held: the bytes arrive late but complete.
    QTRY_COMPARE_WITH_TIMEOUT(device->received, QByteArray("held back"), kWaitMs);
    QCOMPARE(window.cell(0, FaultsWindow::State), QStringLiteral("停用"));
    QTRY_VERIFY_WITH_TIMEOUT(!window.form().countersLabel->text().contains(QStringLiteral("故障")),
                             kWaitMs);
    QVERIFY(window.form().countersLabel->styleSheet().isEmpty());
    QVERIFY(
        anyLineContains(window.cloudLines(), QStringLiteral("--故障 [Fault1] 暂停 往设备: 结束")));
}

void tst_FaultsWindow::badLineIsRefusedWithItsReason() {
    FaultedWindow window;
    QVERIFY(window.start());
    window.type(QStringLiteral("latency link"));
    // Return in the field submits the line just as the add button does.
    QTest::keyClick(&window.faults().lineEdit(), Qt::Key_Return);
    QCOMPARE(window.faults().feedback().text(), QStringLiteral("latency 故障缺少参数 delay"));
    QCOMPARE(window.faults().table().rowCount(), 0);
}

void tst_FaultsWindow::chosenFaultIsChangedInPlaceOfTheOld() {
    FaultedWindow window;
    QVERIFY(window.start());
    window.type(QStringLiteral("latency devices both delay=100 name=slow"));
    window.faults().addButton().click();
    // Selecting a row writes its fault back into the field as a line, and makes it the one that
    // the change button acts on.
    window.faults().table().selectRow(0);
    QCOMPARE(window.faults().lineEdit().text(),
             QStringLiteral("latency devices both delay=100 name=slow"));

    window.type(QStringLiteral("latency devices both delay=250 name=slow"));
    window.faults().changeButton().click();
    QCOMPARE(window.faults().feedback().text(), QStringLiteral("已修改"));
    QCOMPARE(window.faults().table().rowCount(), 1);
    QCOMPARE(window.cell(0, FaultsWindow::Description), QStringLiteral("延迟 250 ms 双向"));

    window.faults().table().selectRow(0);
    // This line lacks its delay, so the change is refused and the row still shows 250 ms, the last
    // accepted value.
    window.type(QStringLiteral("latency devices both"));
    window.faults().changeButton().click();
    QVERIFY(window.faults().feedback().text().contains(QStringLiteral("delay")));
    QCOMPARE(window.faults().table().rowCount(), 1);
    QCOMPARE(window.cell(0, FaultsWindow::Description), QStringLiteral("延迟 250 ms 双向"));
}

// A refused line leaves the chosen hold holding what it held, with its count and its place in
// the table; a change of its values keeps them too.
void tst_FaultsWindow::refusedChangeLeavesTheHoldHolding() {
    FaultedWindow window;
    QVERIFY(window.start());
    std::unique_ptr<DeviceClient> device = window.connectDevice();
    QVERIFY(device);
    QTRY_COMPARE_WITH_TIMEOUT(window.server.connectionCount(), 1, kWaitMs);
    // The second fault sits in row 1 as a marker: if a change removed "h" and added it again at
    // the end, "next" would move up to row 0.
    for (const QString& line : {QStringLiteral("hold devices toward-device name=h"),
                                QStringLiteral("latency link toward-server delay=1 name=next")}) {
        window.type(line);
        window.faults().addButton().click();
    }
    window.server.connection(0)->write("held back");
    QTRY_COMPARE_WITH_TIMEOUT(window.cell(0, FaultsWindow::Acted), QStringLiteral("1"), kWaitMs);

    window.faults().table().selectRow(0);
    window.type(QStringLiteral("hold devices toward-device duration=soon"));
    window.faults().changeButton().click();
    QVERIFY(window.faults().feedback().text().contains(QStringLiteral("soon")));
    window.type(QStringLiteral("hold devices toward-device duration=60000 name=h"));
    window.faults().changeButton().click();
    QCOMPARE(window.faults().feedback().text(), QStringLiteral("已修改"));
    QCOMPARE(window.cell(0, FaultsWindow::Name), QStringLiteral("h"));
    // A count still at 1 shows that the hold kept its state; a fresh one would start from nothing.
    QCOMPARE(window.cell(0, FaultsWindow::Acted), QStringLiteral("1"));
    QCOMPARE(window.cell(1, FaultsWindow::Name), QStringLiteral("next"));
    // That nothing arrives cannot be awaited as a condition, so the test gives a wrongly released
    // block 200 ms to come over loopback.
    QTest::qWait(200);
    QVERIFY(device->received.isEmpty());

    window.faults().table().selectRow(0);
    window.faults().removeButton().click();
    QTRY_COMPARE_WITH_TIMEOUT(device->received, QByteArray("held back"), kWaitMs);
}

// What the window saves is the settings file's [Faults] section, and loading reads it back.
void tst_FaultsWindow::savedFaultsLoadAgain() {
    FaultedWindow window;
    QVERIFY(window.start());
    // One fault is disabled and named by default, the other is enabled and takes the next default
    // name. Saving writes both names out, but enabled only where it is 0.
    for (const QString& line : {QStringLiteral("link-down down=60000 up=1000 enabled=0"),
                                QStringLiteral("cut device=#99 toward-server after-bytes=1000")}) {
        window.type(line);
        window.faults().addButton().click();
    }
    window.faults().saveButton().click();
    QCOMPARE(window.faults().feedback().text(), QStringLiteral("故障已保存到设置文件"));
    const QByteArray saved = window.fixture.settingsBytes();
    // The section is compared as one run of bytes, so the order of its keys matters as well as
    // their values.
    QVERIFY(saved.contains(
        "[Faults]\nSeed=1\nFault1=link-down down=60000 up=1000 name=Fault1 enabled=0\n"
        "Fault2=cut device=#99 toward-server after-bytes=1000 name=Fault2\n"));

    // The removal is not saved, so the file still holds two faults. Loading must replace the list:
    // appending to the remaining row would give three.
    window.faults().table().selectRow(0);
    window.faults().removeButton().click();
    QCOMPARE(window.faults().table().rowCount(), 1);
    window.faults().loadButton().click();
    QCOMPARE(window.faults().table().rowCount(), 2);
    QCOMPARE(window.cell(0, FaultsWindow::State), QStringLiteral("停用"));
    QCOMPARE(window.cell(1, FaultsWindow::Description),
             QStringLiteral("切断 1000 字节后 往服务器"));
}

QTEST_MAIN(tst_FaultsWindow)
#include "tst_faultswindow.moc"
