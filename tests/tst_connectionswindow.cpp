/*
 * Drives the connections window of a real main window against loopback server and device sockets,
 * and checks the table, the feedback line, the logged panes and the bytes that arrive. A test
 * usually starts a ViewedWindow, connects devices, types a message and presses a button, then
 * compares what each side saw. Relay state is read through onRelay, which runs a function on the
 * relay's thread and hands back its result. Sockets, relay and window move on at different
 * moments, so results that arrive later are awaited, and tests that nothing was sent pause before
 * they look. Rows are found by a device's port, which has to be noted while its socket is still
 * open.
 */
#include "LinkedWindow.h"

#include "common/HexText.h"
#include "common/TypedMessage.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/ConnectionLedger.h"
#include "relay/SupervisionTimer.h"
#include "ui/ConnectionsModel.h"
#include "ui/ConnectionsWindow.h"
#include "ui/CountersLabel.h"
#include "ui/MessageLine.h"
#include "ui/SelectedRowsText.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <memory>
#include <tuple>

namespace {

// Upper bound for one awaited condition. The waiting macros return as soon as the condition holds,
// so a passing run does not spend this time; only a failing one does.
constexpr int kWaitMs = 10000;

// Picks the form by the value stored with the entry, not by its position or text, so reordering or
// rewording the box leaves the tests intact. The form is set before the text, and nothing is sent
// until a button or Return is pressed.
void typeMessage(ConnectionsWindow& connections, const QString& message, MessageForm form) {
    QComboBox& box = connections.formBox();
    box.setCurrentIndex(box.findData(static_cast<int>(form)));
    connections.messageLine().setText(message);
}

// The shared linked window with its connections window open from its button, and the table
// read by a device's port.
struct ViewedWindow : LinkedWindow {
    explicit ViewedWindow(bool hex = true) : LinkedWindow(hex) {}

    // The base start has to succeed first, since the button and the link belong to it. Callers
    // wrap this in QVERIFY: on false the connections window may not exist, and connections() would
    // dereference it.
    bool start() {
        if (!LinkedWindow::start())
            return false;
        form().connectionsButton->click();
        return QTest::qWaitForWindowExposed(&connections());
    }

    ConnectionsWindow& connections() { return *form().connectionsWindow; }
    // The ledger is copied while still on the relay's thread, so the caller holds a snapshot that
    // later traffic does not change. Two calls may therefore give different counts.
    LedgerState ledger() {
        return fixture.onRelay([](RelayCore& core) { return LedgerState(core.ledger()); });
    }

    // The table's row of a device, by the port it connected from (a socket forgets its port
    // once closed); -1 when it has none.
    int rowOf(quint16 port) {
        // The search begins at row 1 because row 0 is the current server link. The kind is
        // compared as well as the peer, since ended server connections stay in the same list
        // further down.
        const ConnectionsModel& model = connections().model();
        const QString peer = QStringLiteral("127.0.0.1:%1").arg(port);
        for (int row = 1; row < model.rowCount(); ++row)
            if (model.index(row, ConnectionsModel::Peer).data().toString() == peer &&
                model.index(row, ConnectionsModel::Kind).data().toString() ==
                    QStringLiteral("设备"))
                return row;
        return -1;
    }
    QString cell(int row, int column) {
        return connections().model().index(row, column).data().toString();
    }
    // A device without a row gives an empty string instead of a failure, so a waiting comparison
    // simply tries again until the row appears. An expected empty cell therefore proves nothing
    // unless another cell of that row was checked too.
    QString deviceCell(quint16 port, int column) {
        const int row = rowOf(port);
        return row < 0 ? QString() : cell(row, column);
    }

    // Selects the device's row in the table as the user would.
    void choose(const DeviceClient& device) {
        // The view shows a proxy over the model, so the model's row number has to be mapped before
        // it is selected; used directly it could pick another connection. The device must still be
        // connected, with its row present, which callers wait for first.
        QTableView& table = connections().table();
        const QModelIndex source = connections().model().index(rowOf(device.localPort()), 0);
        const auto* sorted = qobject_cast<const QAbstractProxyModel*>(table.model());
        table.selectRow(sorted->mapFromSource(source).row());
    }

    void type(const QString& message, MessageForm form) {
        typeMessage(connections(), message, form);
    }
    QString feedback() { return connections().feedback().text(); }
};

// The line expected under the Hex heading of a logged message: the same hex text the program
// produces, indented by two spaces.
QString typedHex(const QByteArray& bytes) {
    return QStringLiteral("  ") + HexText(bytes);
}

} // namespace

// The tester's view through the real window with real sockets on 127.0.0.1: the connections
// table and the counters follow the relay, and messages typed by hand reach their peers.
class tst_ConnectionsWindow : public QObject {
    Q_OBJECT

private slots:
    void tableFollowsLinkAndDevices();
    // Qt Test pairs a slot ending in _data with the test of the same name and runs that test once
    // for each row it adds.
    void sendByHand_data();
    void sendByHand();
    void sendToChosenDevice();
    void sendToDeviceThatJustEnded();
    void sendWithNoDevice();
    void sendToServerWhileLinkDownReopens();
    void sendWhileLookingUp();
    void badInputIsRefusedAndNothingSent_data();
    void badInputIsRefusedAndNothingSent();
    void oneMebibyteMessage();
    void historyKeptInSettings();
    void placeAndSizeRemembered();
    void keyboardAndAccessibleNames();
    void copiesSelectedRows();
};

void tst_ConnectionsWindow::tableFollowsLinkAndDevices() {
    ViewedWindow window;
    QVERIFY(window.start());
    MainWindow& form = window.form();
    const std::unique_ptr<DeviceClient> first = window.connectDevice();
    const std::unique_ptr<DeviceClient> second = window.connectDevice();
    const std::unique_ptr<DeviceClient> third = window.connectDevice();
    QVERIFY(first && second && third);
    // The ports are kept in variables because the rows are still looked up after these sockets
    // have been closed or reset.
    const quint16 firstPort = first->localPort();
    const quint16 secondPort = second->localPort();
    const quint16 thirdPort = third->localPort();
    first->send("abc");
    second->send("hello");
    QTRY_COMPARE_WITH_TIMEOUT(window.server.received(), QByteArray("abchello"), kWaitMs);
    // With three devices connected, the server's reply goes to the first one; the others must show
    // no bytes sent to them.
    window.server.connection(0)->write("reply12");
    QTRY_COMPARE_WITH_TIMEOUT(first->received, QByteArray("reply12"), kWaitMs);

    // The table can lag behind the sockets. The reply is the last traffic so far, so its 7 bytes
    // are awaited here and the cells below are then compared directly.
    QTRY_COMPARE_WITH_TIMEOUT(window.deviceCell(firstPort, ConnectionsModel::BytesOut),
                              QStringLiteral("7"), kWaitMs);
    const QString serverPeer = QStringLiteral("127.0.0.1:%1").arg(window.server.port());
    QCOMPARE(window.cell(0, ConnectionsModel::Kind), QStringLiteral("服务器"));
    QCOMPARE(window.cell(0, ConnectionsModel::State), QStringLiteral("已连接"));
    QCOMPARE(window.cell(0, ConnectionsModel::Peer), serverPeer);
    QCOMPARE(window.cell(0, ConnectionsModel::Address), serverPeer);
    // The link's columns mirror those of the devices: 7 bytes came in as \"reply12\", and 8 went
    // out, 3 from \"abc\" plus 5 from \"hello\".
    QCOMPARE(window.cell(0, ConnectionsModel::BytesIn), QStringLiteral("7"));
    QCOMPARE(window.cell(0, ConnectionsModel::BytesOut), QStringLiteral("8"));
    // One attempt so far. After the link has been dropped and connected again further down, this
    // cell reads 2 / 1.
    QCOMPARE(window.cell(0, ConnectionsModel::Attempts), QStringLiteral("1 / 0"));
    QCOMPARE(window.deviceCell(firstPort, ConnectionsModel::BytesIn), QStringLiteral("3"));
    QCOMPARE(window.deviceCell(firstPort, ConnectionsModel::State), QStringLiteral("▶ 接收回复"));
    QCOMPARE(window.deviceCell(secondPort, ConnectionsModel::BytesIn), QStringLiteral("5"));
    QCOMPARE(window.deviceCell(secondPort, ConnectionsModel::BytesOut), QStringLiteral("0"));
    QCOMPARE(window.deviceCell(secondPort, ConnectionsModel::State), QStringLiteral("已连接"));
    // The zero shows that the third device has a row. Without it the empty activity on the next
    // line would also match a device missing from the table.
    QCOMPARE(window.deviceCell(thirdPort, ConnectionsModel::BlocksIn), QStringLiteral("0"));
    QCOMPARE(window.deviceCell(thirdPort, ConnectionsModel::LastActivity), QString());
    QVERIFY(!window.deviceCell(secondPort, ConnectionsModel::LastActivity).isEmpty());
    // The counters count what the peers sent.
    QCOMPARE(window.ledger().bytesFromDevices(), 8);
    QCOMPARE(window.ledger().bytesFromServer(), 7);
    // The label is renewed by hand right before it is read, so the text reflects the counts of
    // this moment. Only its beginning is compared, leaving out the upstream figures that follow.
    form.countersLabel->renew();
    QVERIFY2(form.countersLabel->text().startsWith(QStringLiteral("设备 3 | 服务器已连接 | 上行 ")),
             qPrintable(form.countersLabel->text()));

    // A reset ends the first device; the mark moves to the first one still connected.
    first->reset();
    QTRY_COMPARE_WITH_TIMEOUT(window.deviceCell(firstPort, ConnectionsModel::State),
                              QStringLiteral("已断开：10054 连接被重置"), kWaitMs);
    QVERIFY(!window.deviceCell(firstPort, ConnectionsModel::EndedAt).isEmpty());
    // The row of an ended connection carries a text colour of its own; it is enough here that the
    // model supplies one.
    QVERIFY(window.connections()
                .model()
                .index(window.rowOf(firstPort), 0)
                .data(Qt::ForegroundRole)
                .isValid());
    QTRY_COMPARE_WITH_TIMEOUT(window.deviceCell(secondPort, ConnectionsModel::State),
                              QStringLiteral("▶ 接收回复"), kWaitMs);
    window.server.connection(0)->write("to-second");
    QTRY_COMPARE_WITH_TIMEOUT(second->received, QByteArray("to-second"), kWaitMs);

    // An orderly close, unlike the reset above, is reported as closed by the other side. The third
    // device, the only one left, then takes over the replies.
    second->socket().disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(window.deviceCell(secondPort, ConnectionsModel::State),
                              QStringLiteral("已断开：对方关闭"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.deviceCell(thirdPort, ConnectionsModel::State),
                              QStringLiteral("▶ 接收回复"), kWaitMs);
    form.countersLabel->renew();
    // Ended devices keep their rows in the table but leave the count, so one of three remains.
    QVERIFY(form.countersLabel->text().startsWith(QStringLiteral("设备 1 | ")));

    // A start drops the last device and the link, which connects again.
    form.startButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(window.deviceCell(thirdPort, ConnectionsModel::State),
                              QStringLiteral("已断开：启动或停止时断开"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.cell(0, ConnectionsModel::Attempts), QStringLiteral("2 / 1"),
                              kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.cell(0, ConnectionsModel::State), QStringLiteral("已连接"),
                              kWaitMs);
    // The link's ended connection joins the list.
    const ConnectionsModel& model = window.connections().model();
    // Five rows: the current link at 0, the three ended devices at 1 to 3, and the link's ended
    // connection appended at 4.
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 5, kWaitMs);
    const int endedLink = 4;
    QCOMPARE(window.cell(endedLink, ConnectionsModel::Kind), QStringLiteral("服务器"));
    QCOMPARE(window.cell(endedLink, ConnectionsModel::State),
             QStringLiteral("已断开：启动或停止时断开"));
    // The ended connection keeps its total of 8 bytes while the new link in row 0 begins again at
    // zero, so traffic from before the start is not counted twice.
    QCOMPARE(window.cell(endedLink, ConnectionsModel::BytesOut), QStringLiteral("8"));
    QCOMPARE(window.cell(0, ConnectionsModel::BytesOut), QStringLiteral("0"));
    form.countersLabel->renew();
    QVERIFY(form.countersLabel->text().startsWith(QStringLiteral("设备 0 | 服务器已连接 | ")));
}

void tst_ConnectionsWindow::sendByHand_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<MessageForm>("form");
    QTest::addColumn<bool>("toServer");
    QTest::addColumn<QByteArray>("bytes");
    // The length is given explicitly because the text holds a zero byte, at which a plain C string
    // would end. The nine bytes are h, i, CR, LF, tab, 00, FF, one backslash and the exclamation
    // mark.
    const QByteArray escaped("hi\r\n\t\x00\xff\\!", 9);
    // Seven bytes. The typed form mixes upper and lower case and has spaces between some pairs but
    // not before the last one, so the parser must accept all of these.
    const QByteArray hex = QByteArray::fromHex("deadbeef000d0a");
    QTest::newRow("text to device")
        << QStringLiteral("hi\\r\\n\\t\\x00\\xFF\\\\!") << MessageForm::Text << false << escaped;
    QTest::newRow("hex to device")
        << QStringLiteral("de ad BE EF 00 0d0a") << MessageForm::Hex << false << hex;
    QTest::newRow("text to server")
        << QStringLiteral("hi\\r\\n\\t\\x00\\xFF\\\\!") << MessageForm::Text << true << escaped;
    QTest::newRow("hex to server")
        << QStringLiteral("de ad BE EF 00 0d0a") << MessageForm::Hex << true << hex;
}

// What was typed reaches its peer byte for byte, is logged in the pane of its direction under
// a heading that says it was typed, and is told to what watches the relay as typed.
void tst_ConnectionsWindow::sendByHand() {
    QFETCH(QString, typed);
    QFETCH(MessageForm, form);
    QFETCH(bool, toServer);
    QFETCH(QByteArray, bytes);
    ViewedWindow window;
    QVERIFY(window.start());
    const std::unique_ptr<DeviceClient> device = window.connectDevice();
    QVERIFY(device);
    // The spy is attached after the device has connected and before the click, so what it records
    // belongs to the typed message.
    QSignalSpy passed(&window.form().relay().core().events(), &RelayEvents::blockPassed);

    window.type(typed, form);
    QTest::mouseClick(toServer ? &window.connections().toServerButton()
                               : &window.connections().toDeviceButton(),
                      Qt::LeftButton);
    window.fixture.settle();
    if (toServer) {
        QTRY_COMPARE_WITH_TIMEOUT(window.server.received(), bytes, kWaitMs);
        QCOMPARE(window.feedback(), QStringLiteral("已发给服务器，%1 字节").arg(bytes.size()));
        const QStringList lines = LoggedLines(*window.form().devicePane);
        // The index must be above zero: indexOf gives -1 for a missing heading, and a heading in
        // the very first place is refused too. The next line then holds the start of the text
        // part.
        const qsizetype heading = lines.indexOf(QStringLiteral("--手动发往服务器"));
        QVERIFY(heading > 0);
        QCOMPARE(lines.at(heading + 1), QStringLiteral("  --string"));
        // The hex part closes the entry, so the last two lines are its heading and the bytes. The
        // text part between is not compared, as these bytes include line ends and a zero.
        QCOMPARE(lines.mid(lines.size() - 2),
                 QStringList({QStringLiteral("  --Hex"), typedHex(bytes)}));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(device->received, bytes, kWaitMs);
        // The pane writes address and port with a space between them, while the feedback and the
        // table join them with a colon.
        const QString peer = QStringLiteral("127.0.0.1 %1").arg(device->localPort());
        QCOMPARE(window.feedback(), QStringLiteral("已发给设备 127.0.0.1:%1，%2 字节")
                                        .arg(device->localPort())
                                        .arg(bytes.size()));
        const QStringList lines = LoggedLines(*window.form().cloudPane);
        QVERIFY(lines.contains(QStringLiteral("--手动发往设备 ") + peer));
        QCOMPARE(lines.mid(lines.size() - 2),
                 QStringList({QStringLiteral("  --Hex"), typedHex(bytes)}));
    }
    // Exactly one event for one click. Its arguments are the connection, the direction, the bytes
    // and the origin, in that order.
    QCOMPARE(passed.count(), 1);
    QCOMPARE(passed.at(0).at(1).value<Direction>(), Direction::ToPeer);
    QCOMPARE(passed.at(0).at(2).toByteArray(), bytes);
    QCOMPARE(passed.at(0).at(3).value<BlockOrigin>(), BlockOrigin::Typed);
    QCOMPARE(passed.at(0).at(0).value<ConnectionInfo>().leg, toServer ? Leg::Server : Leg::Device);
}

// A device chosen in the table gets the message instead of the one that gets the replies.
void tst_ConnectionsWindow::sendToChosenDevice() {
    ViewedWindow window;
    QVERIFY(window.start());
    const std::unique_ptr<DeviceClient> first = window.connectDevice();
    const std::unique_ptr<DeviceClient> second = window.connectDevice();
    QVERIFY(first && second);
    // The row must exist before choose() maps it; a connected socket does not yet mean that the
    // table has caught up.
    QTRY_VERIFY_WITH_TIMEOUT(window.rowOf(second->localPort()) > 0, kWaitMs);
    window.choose(*second);
    window.type(QStringLiteral("chosen"), MessageForm::Text);
    window.connections().toDeviceButton().click();
    QTRY_COMPARE_WITH_TIMEOUT(second->received, QByteArray("chosen"), kWaitMs);
    // Several devices chosen at once: which one is meant is unclear, so nothing goes.
    window.connections().table().selectAll();
    window.type(QStringLiteral("both"), MessageForm::Text);
    window.connections().toDeviceButton().click();
    QCOMPARE(window.feedback(), QStringLiteral("选中了多个设备，请只选一个"));
    // Without a choice, the device that gets the replies.
    window.connections().table().clearSelection();
    window.connections().toDeviceButton().click();
    QTRY_COMPARE_WITH_TIMEOUT(first->received, QByteArray("both"), kWaitMs);
    // Leaves time for a stray copy to arrive. The second device must still hold nothing but its
    // first message.
    QTest::qWait(100);
    QCOMPARE(second->received, QByteArray("chosen"));
}

void tst_ConnectionsWindow::sendToDeviceThatJustEnded() {
    ViewedWindow window;
    QVERIFY(window.start());
    const std::unique_ptr<DeviceClient> first = window.connectDevice();
    const std::unique_ptr<DeviceClient> second = window.connectDevice();
    QVERIFY(first && second);
    QTRY_VERIFY_WITH_TIMEOUT(window.rowOf(second->localPort()) > 0, kWaitMs);
    // Chosen while the socket still knows its port; after the reset the row could no longer be
    // found through the device.
    window.choose(*second);
    const QStringList cloudLines = LoggedLines(*window.form().cloudPane);
    second->reset();
    // Asks the relay itself, not the table, so the click below comes when the relay has surely
    // dropped the device while the choice in the table was made earlier.
    QTRY_COMPARE_WITH_TIMEOUT(
        window.fixture.onRelay([](RelayCore& core) { return core.listener().connectionCount(); }),
        1, kWaitMs);
    window.type(QStringLiteral("late"), MessageForm::Text);
    window.connections().toDeviceButton().click();
    window.fixture.settle();
    QCOMPARE(window.feedback(), QStringLiteral("该设备已断开，未发送"));
    // A refused message leaves no trace in the pane, unlike one sent with no device connected at
    // all, which is logged as undelivered.
    QCOMPARE(LoggedLines(*window.form().cloudPane), cloudLines);
    QTest::qWait(100);
    // The message must not fall back to the first device, although that one would get it if
    // nothing were chosen.
    QVERIFY(first->received.isEmpty());
}

void tst_ConnectionsWindow::sendWithNoDevice() {
    ViewedWindow window(false);
    QVERIFY(window.start());
    QSignalSpy undelivered(&window.form().relay().core().events(), &RelayEvents::blockUndelivered);
    window.type(QStringLiteral("nobody"), MessageForm::Text);
    window.connections().toDeviceButton().click();
    window.fixture.settle();
    QCOMPARE(window.feedback(), QStringLiteral("没有设备连接，未发送"));
    // The pane's first line precedes the message and is skipped. The heading carries no address
    // here, because there is no device to name, and the entry ends with the note that none is
    // connected.
    QCOMPARE(LoggedLines(*window.form().cloudPane).mid(1),
             QStringList({QStringLiteral("--手动发往设备"), QStringLiteral("nobody"),
                          QStringLiteral("--没有设备连接！")}));
    QCOMPARE(undelivered.count(), 1);
    // A device that connects later does not get it.
    DeviceClient late(window.devicePort);
    QVERIFY(late.waitConnected());
    QTest::qWait(100);
    QVERIFY(late.received.isEmpty());
}

// A message for the server while the link is down starts an attempt, like a device's block,
// and goes out once the link has connected.
void tst_ConnectionsWindow::sendToServerWhileLinkDownReopens() {
    ViewedWindow window(false);
    QVERIFY(window.start());
    window.server.connection(0)->disconnectFromHost();
    // Waits until the relay has noticed the close. A click before that would find the link still
    // active and would not test the reopening.
    QTRY_VERIFY_WITH_TIMEOUT(
        !window.fixture.onRelay([](RelayCore& core) { return core.link().isActive(); }), kWaitMs);
    window.type(QStringLiteral("wake up"), MessageForm::Text);
    window.connections().toServerButton().click();
    // The answer is there as soon as the click returns, before the link is up: \"wake up\" is 7
    // bytes, held for now.
    QCOMPARE(window.feedback(), QStringLiteral("服务器未连接：正在连接，7 字节连接后发出"));
    QTRY_COMPARE_WITH_TIMEOUT(window.server.received(1), QByteArray("wake up"), kWaitMs);
    window.fixture.settle();
    QCOMPARE(LoggedLines(*window.form().devicePane),
             QStringList({QStringLiteral("--手动发往服务器"), QStringLiteral("  --string"),
                          QStringLiteral("  wake up"), QStringLiteral("  转发的服务器没连接!")}));
    QTRY_COMPARE_WITH_TIMEOUT(window.cell(0, ConnectionsModel::Attempts), QStringLiteral("2 / 1"),
                              kWaitMs);
}

// While the link looks its server up, messages wait for it in order with the devices' blocks.
void tst_ConnectionsWindow::sendWhileLookingUp() {
    ServerStandIn server;
    QVERIFY(server.listen());
    // A host name instead of an address, so that the link has to pass through a lookup before it
    // can connect.
    WindowFixture fixture(LoopbackSettings(0, server.port(), false, QStringLiteral("localhost")));
    // The start and both messages in one turn of the relay's thread: the lookup's answer cannot
    // come between them.
    const auto [first, second, looking] = fixture.onRelay([](RelayCore& core) {
        // The supervision timer is stopped first, so the start below is what sets the link going
        // and nothing from the timer mixes with it.
        core.supervisionTimer().stop();
        core.start();
        const SendOutcome first = core.sendTypedToServer("first").outcome;
        const SendOutcome second = core.sendTypedToServer("second").outcome;
        // The link's status is taken in the same turn as the sends, so it shows the lookup still
        // open with both messages held. Read later, the link might already be connected.
        return std::tuple(first, second, core.ledger().link());
    });
    QVERIFY(first == SendOutcome::WaitsForLink);
    QVERIFY(second == SendOutcome::WaitsForLink);
    QCOMPARE(looking.state, LinkState::LookingUp);
    QCOMPARE(looking.heldBlocks, 2);
    // One run of bytes in this order shows that the held messages went out first come, first
    // served, and once each.
    QTRY_COMPARE_WITH_TIMEOUT(server.received(), QByteArray("firstsecond"), kWaitMs);
    const LinkStatus connected =
        fixture.onRelay([](RelayCore& core) { return core.ledger().link(); });
    QCOMPARE(connected.heldBlocks, 0);
    QCOMPARE(connected.state, LinkState::Connected);
}

void tst_ConnectionsWindow::badInputIsRefusedAndNothingSent_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<MessageForm>("form");
    QTest::addColumn<QString>("refusal");
    // Three digits make one full byte and a half, and the message as a whole is refused instead of
    // being padded.
    QTest::newRow("odd hex") << QStringLiteral("414") << MessageForm::Hex
                             << QStringLiteral("十六进制数字的个数是奇数");
    // Positions count from 1 and include the space: 4, 1, space, 4, G puts the G at 5.
    QTest::newRow("letter past F") << QStringLiteral("41 4G") << MessageForm::Hex
                                   << QStringLiteral("第 5 个字符：“G” 不是十六进制数字");
    // The position is that of the backslash which opens the escape, not of the letter after it.
    QTest::newRow("unknown escape") << QStringLiteral("\\e[0m") << MessageForm::Text
                                    << QStringLiteral("第 1 个字符：未知的转义 \\e");
    QTest::newRow("empty") << QString() << MessageForm::Text << QStringLiteral("消息为空");
    QTest::newRow("line filled by a paste")
        << QString(MessageLine::kMaxChars + 10, QLatin1Char('a')) << MessageForm::Text
        << QStringLiteral("消息过长");
}

void tst_ConnectionsWindow::badInputIsRefusedAndNothingSent() {
    QFETCH(QString, typed);
    QFETCH(MessageForm, form);
    QFETCH(QString, refusal);
    ViewedWindow window;
    QVERIFY(window.start());
    const std::unique_ptr<DeviceClient> device = window.connectDevice();
    QVERIFY(device);
    // Taken after the device has connected, so whatever the connecting logged is already part of
    // the comparison.
    const QStringList devicePane = window.form().devicePane->lines();
    const QStringList cloudPane = window.form().cloudPane->lines();
    QSignalSpy passed(&window.form().relay().core().events(), &RelayEvents::blockPassed);
    window.type(typed, form);
    // A device and the server are both connected, so either button could deliver. The refusal can
    // therefore come only from the input, and it must read the same for both.
    for (QPushButton* button :
         {&window.connections().toDeviceButton(), &window.connections().toServerButton()}) {
        button->click();
        QCOMPARE(window.feedback(), refusal);
    }
    QVERIFY(window.connections().feedback().isVisible());
    // Gives a message sent by mistake time to reach a peer before the checks below look for it.
    QTest::qWait(100);
    QCOMPARE(passed.count(), 0);
    QVERIFY(device->received.isEmpty());
    QVERIFY(window.server.received().isEmpty());
    QCOMPARE(window.form().devicePane->lines(), devicePane);
    QCOMPARE(window.form().cloudPane->lines(), cloudPane);
    // Editing the line clears the refusal.
    window.connections().messageLine().selectAll();
    QTest::keyClick(&window.connections().messageLine(), Qt::Key_A);
    QCOMPARE(window.feedback(), QString());
}

void tst_ConnectionsWindow::oneMebibyteMessage() {
    ViewedWindow window(false);
    QVERIFY(window.start());
    const std::unique_ptr<DeviceClient> device = window.connectDevice();
    QVERIFY(device);
    // The largest message allowed. In the text form each of these plain letters stands for one
    // byte, so the typed length equals the sent length.
    const QByteArray message(kMaxTypedMessageBytes, 'm');
    window.type(QString::fromLatin1(message), MessageForm::Text);
    window.connections().toServerButton().click();
    // The line still holds the message after the first send, so the second button sends the same
    // bytes without typing them again.
    window.connections().toDeviceButton().click();
    // Data of this size arrives in pieces, so the full size is awaited first and the contents are
    // compared afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(window.server.received().size(), message.size(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(device->received.size(), message.size(), kWaitMs);
    QVERIFY(window.server.received() == message);
    QVERIFY(device->received == message);
    // Too long to keep in the settings file: sent, not remembered.
    QVERIFY(window.connections().history().entries().isEmpty());
}

void tst_ConnectionsWindow::historyKeptInSettings() {
    QString settingsPath;
    QByteArray settings;
    {
        ViewedWindow window;
        QVERIFY(window.start());
        settingsPath = window.fixture.settingsPath();
        window.type(QStringLiteral("one\\r\\n"), MessageForm::Text);
        window.connections().toServerButton().click();
        window.type(QStringLiteral("AA BB"), MessageForm::Hex);
        // Return in the line acts like the button for the device, as the feedback shows. The
        // message was not sent, yet it joins the history below.
        QTest::keyClick(&window.connections().messageLine(), Qt::Key_Return);
        QCOMPARE(window.feedback(), QStringLiteral("没有设备连接，未发送"));
        settings = window.fixture.settingsBytes();
        // The newest entry comes first and carries its form. Escapes are stored as they were
        // typed, a backslash and a letter, and not as the line ends they stand for.
        QVERIFY(settings.contains("\n[SendHistory]\nCount=2\nMessage1=\"AA BB\"\nForm1=hex\n"
                                  "Message2=\"one\\r\\n\"\nForm2=text\n"));
        // The history is added behind the existing settings, which stay at the beginning of the
        // file.
        QVERIFY(settings.startsWith("[RemoteSocket]\n"));
    }
    // A program started later has the history.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Brivane.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    file.close();
    MainWindow form(path);
    form.relay().call([](RelayCore& core) { core.supervisionTimer().stop(); });
    form.connectionsButton->click();
    ConnectionsWindow& connections = *form.connectionsWindow;
    MessageLine& line = connections.messageLine();
    // An unfinished draft is typed before moving through the history, to show that it is not lost
    // on the way.
    QTest::keyClicks(&line, QStringLiteral("draft"));
    QTest::keyClick(&line, Qt::Key_Up);
    QCOMPARE(line.text(), QStringLiteral("AA BB"));
    QCOMPARE(connections.formBox().currentText(), QStringLiteral("十六进制"));
    // The form box follows the entry, from hex back to text, so a recalled message would be sent
    // as it was before.
    QTest::keyClick(&line, Qt::Key_Up);
    QCOMPARE(line.text(), QStringLiteral("one\\r\\n"));
    QCOMPARE(connections.formBox().currentText(), QStringLiteral("文本"));
    // There is nothing older than the second entry, so another Up stays on it instead of wrapping
    // round or clearing the line.
    QTest::keyClick(&line, Qt::Key_Up);
    QCOMPARE(line.text(), QStringLiteral("one\\r\\n"));
    // Two steps forward: from the older entry to \"AA BB\", and from there past the newest back to
    // the draft.
    QTest::keyClick(&line, Qt::Key_Down);
    QTest::keyClick(&line, Qt::Key_Down);
    QCOMPARE(line.text(), QStringLiteral("draft"));
}

void tst_ConnectionsWindow::placeAndSizeRemembered() {
    QByteArray settings;
    QRect moved;
    {
        WindowFixture fixture(LoopbackSettings(0, 9));
        MainWindow& form = fixture.form();
        form.relay().call([](RelayCore& core) { core.supervisionTimer().stop(); });
        form.show();
        form.connectionsButton->click();
        ConnectionsWindow& connections = *form.connectionsWindow;
        QVERIFY(QTest::qWaitForWindowExposed(&connections));
        QVERIFY(!connections.isModal());
        QCOMPARE(connections.geometry().center(), form.geometry().center());
        // Opening it is no change of the user's: nothing is written.
        QTest::qWait(ConnectionsWindow::kPlacementDelayMs * 2);
        QVERIFY(!fixture.settingsBytes().contains("ConnectionsWindow"));
        connections.setGeometry(123, 145, 900, 300);
        QTRY_VERIFY(fixture.settingsBytes().contains(
            "[ConnectionsWindow]\nLeft=123\nTop=145\nWidth=900\nHeight=300\n"));
        // Closed before the move has rested: written at the close. A move places the frame;
        // the file keeps the area inside it, as setGeometry takes it.
        connections.move(130, 150);
        // The window system may apply a move later, so the position is awaited. Closing sooner
        // could store the old place.
        QTRY_COMPARE(connections.pos(), QPoint(130, 150));
        connections.close();
        // The inner area's position differs from the 130, 150 given to move() by the width of the
        // frame, so the expected numbers are read back from the window.
        moved = connections.geometry();
        settings = fixture.settingsBytes();
        QVERIFY(settings.contains(
            QStringLiteral("Left=%1\nTop=%2\n").arg(moved.x()).arg(moved.y()).toUtf8()));
    }
    // A program started later opens it where it was; a place off every screen is not used.
    QByteArray offScreen = settings;
    // Only the left edge is changed; top and size stay valid, so the place is turned down for its
    // position alone.
    offScreen.replace("Left=" + QByteArray::number(moved.x()), "Left=-9000");
    // Each file is paired with the geometry it should give. An empty value means that the stored
    // place is ignored and the window is centred on the main one, as on its first opening.
    for (const auto& [file, geometry] : {std::pair(settings, std::optional(moved)),
                                         std::pair(offScreen, std::optional<QRect>())}) {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Brivane.ini"));
        QFile written(path);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(file);
        written.close();
        MainWindow form(path);
        form.relay().call([](RelayCore& core) { core.supervisionTimer().stop(); });
        form.show();
        form.connectionsButton->click();
        QVERIFY(QTest::qWaitForWindowExposed(form.connectionsWindow));
        if (geometry)
            QCOMPARE(form.connectionsWindow->geometry(), *geometry);
        else
            QCOMPARE(form.connectionsWindow->geometry().center(), form.geometry().center());
    }
}

void tst_ConnectionsWindow::keyboardAndAccessibleNames() {
    ViewedWindow window;
    QVERIFY(window.start());
    ConnectionsWindow& connections = window.connections();
    // Keyboard focus is reported only within the active window, so the window is activated, and
    // this is awaited, before the Tab order is followed.
    QApplication::setActiveWindow(&connections);
    QVERIFY(QTest::qWaitForWindowActive(&connections));
    QCOMPARE(QApplication::focusWidget(), &connections.messageLine());
    // The list begins and ends with the message line, so five Tabs lead through five controls and
    // back to the start.
    const QList<QWidget*> order{&connections.messageLine(),    &connections.toDeviceButton(),
                                &connections.toServerButton(), &connections.table(),
                                &connections.formBox(),        &connections.messageLine()};
    for (qsizetype step = 1; step < order.size(); ++step) {
        // The key goes to whichever widget has the focus now, not to the one expected, so a wrong
        // step shows up at once in the comparison.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order.at(step));
    }
    // The casts give the list a single pointer type. The sixth entry of the order is left out
    // because it repeats the message line.
    for (const QWidget* control :
         {static_cast<QWidget*>(window.form().connectionsButton),
          static_cast<QWidget*>(window.form().countersLabel), order.at(0), order.at(1), order.at(2),
          order.at(3), order.at(4), static_cast<QWidget*>(&connections.feedback())})
        QVERIFY2(!control->accessibleName().isEmpty(), control->metaObject()->className());
}

void tst_ConnectionsWindow::copiesSelectedRows() {
    ViewedWindow window;
    QVERIFY(window.start());
    const std::unique_ptr<DeviceClient> device = window.connectDevice();
    QVERIFY(device);
    QTRY_VERIFY_WITH_TIMEOUT(window.rowOf(device->localPort()) > 0, kWaitMs);
    QTableView& table = window.connections().table();
    table.selectAll();
    // The copy keys are meant for the table, so it takes the focus from the message line first.
    table.setFocus();
    QTest::keySequence(&table, QKeySequence::Copy);
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    // Four pieces: the headings, the link, the device, and an empty one, because the last row also
    // ends with a line break.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(0).startsWith(QStringLiteral("编号\t类别\t状态\t对端\t")));
    QVERIFY(lines.at(1).contains(QStringLiteral("\t服务器\t已连接\t")));
    QVERIFY(lines.at(2).contains(
        QStringLiteral("\t设备\t▶ 接收回复\t127.0.0.1:%1\t").arg(device->localPort())));
    QCOMPARE(lines.at(3), QString());
    // The shortcut must put exactly the text on the clipboard that SelectedRowsText builds from
    // the same selection.
    QCOMPARE(QApplication::clipboard()->text(), SelectedRowsText(table));
}

// Supplies main() with an application object, which widgets need. The generated code is included
// below because the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_MAIN(tst_ConnectionsWindow)
#include "tst_connectionswindow.moc"
