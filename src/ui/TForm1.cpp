/*
 * Builds the main window and ties it to a relay core that runs on a thread of its own. Clicks and
 * field changes reach the core as steps given to m_relay->post; where the window needs an answer
 * it uses m_relay->call and waits. The core's signals come back through Forward and m_windowCalls,
 * and m_feed is given this window as its RelayOutput. The constructor's order matters: the
 * controls must exist before they are laid out and filled, and they are filled before their change
 * signals are connected.
 */
#include "ui/TForm1.h"

#include "common/ApplicationTitle.h"
#include "common/Failure.h"
#include "common/ThreadCalls.h"
#include "common/ThreadScheduling.h"
#include "common/TimeSuffix.h"
#include "control/ControlInterface.h"
#include "record/Recording.h"
#include "relay/LedgerPublisher.h"
#include "relay/RelayCore.h"
#include "relay/RelayThread.h"
#include "settings/RelaySettings.h"
#include "ui/AppIcon.h"
#include "ui/ConnectionsWindow.h"
#include "ui/CountersLabel.h"
#include "ui/ErrorDialog.h"
#include "ui/FontFallbackWarmUp.h"
#include "ui/LogPane.h"
#include "ui/PaneFeed.h"
#include "ui/PaneSplitter.h"
#include "ui/RecordingControls.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// In pixels. The strip's upper row of controls starts near y 7 and its lower row at y 44, so the
// height must leave room for both.
constexpr int kToolStripHeight = 65;

// The families stand in order of preference, and later ones supply characters that earlier ones
// lack. A size in pixels keeps the text in step with the fixed coordinates in layOutControls.
QFont windowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(15);
    return font;
}

} // namespace

// The parameter is moved into m_settingsPath, so the later initialisers read the member. The feed
// must be built before the relay thread, which takes a reference to it.
TForm1::TForm1(QString settingsPath, QWidget* parent)
    : QWidget(parent), m_settingsPath(std::move(settingsPath)),
      m_applicationTitle(DefaultApplicationTitle(ExecutableFileName())),
      m_errorDialog(new ErrorDialog(this)),
      m_feed(std::make_unique<PaneFeed>(static_cast<RelayOutput&>(*this), LogPane::kMaxChars,
                                        LogPane::kMaxLines)),
      m_relay(std::make_unique<RelayThread>(m_settingsPath, ExecutableFileName(), *m_feed,
                                            ControlInterface::Maker(m_settingsPath))) {
    // Applies to the window's thread, where this constructor runs, not to the relay's.
    ScheduleCallingThread(ThreadScheduling::Batch);
    createControls();
    layOutControls();
    // Comes before bindEvents: with the signals connected, setting the first field would already
    // post a mix of one loaded value and three initial ones to the core.
    showFieldValues();
    bindEvents();
    // Both panes have the window's font.
    (new FontFallbackWarmUp(*mmDebugFrom->document(), this))->start();
}

// The core goes first, on its thread, while the panes it writes to are still here.
TForm1::~TForm1() {
    m_relay.reset();
}

// Needs m_relay, whose recording and calls go to the recording controls. The widgets get parents,
// so Qt deletes them with the window.
void TForm1::createControls() {
    Panel1 = new QWidget(this);
    Panel2 = new QFrame(this);
    Panel4 = new QWidget(Panel2);
    mmDebugFrom = new LogPane(QStringLiteral("mmDebug"), Panel4);
    // This text, the two port texts and the checked box last only until showFieldValues puts in
    // the core's values.
    edtServer = new QLineEdit(DefaultForwardingServer(), Panel1);
    edtRemotePort = new QLineEdit(QStringLiteral("23460"), Panel1);
    btnConnect = new QPushButton(QStringLiteral("启动服务"), Panel1);
    mmDebugTo = new LogPane(QStringLiteral("SendDebug"), Panel4);
    Splitter1 = new PaneSplitter(mmDebugFrom, mmDebugTo, Panel4);
    LabelTo = new QLabel(QStringLiteral("回复"), Panel1);
    LabelFrom = new QLabel(QStringLiteral("接收"), Panel1);
    chkHex = new QCheckBox(QStringLiteral("二进制显示"), Panel1);
    chkHex->setChecked(true);
    lblServer = new QLabel(QStringLiteral("转发服务器"), Panel1);
    edtLocalPort = new QLineEdit(QStringLiteral("23460"), Panel1);
    Label1 = new QLabel(QStringLiteral("本地端口"), Panel1);
    Button1 = new QPushButton(QStringLiteral("停止服务"), Panel1);
    btnConnections = new QPushButton(QStringLiteral("连接列表"), Panel1);
    lblCounters = new CountersLabel(m_ledger, Panel1);
    frmConnections = new ConnectionsWindow(
        m_ledger,
        {[this](quint64 connectionId, const QByteArray& message) {
             // call returns with the core's result, so its lambda may hold the arguments by
             // reference. Lambdas given to post copy their values instead, because they may run
             // after the caller has returned.
             return m_relay->call(
                 [&](RelayCore& core) { return core.SendTypedToDevice(connectionId, message); });
         },
         [this](const QByteArray& message) {
             return m_relay->call([&](RelayCore& core) { return core.SendTypedToServer(message); });
         }},
        m_settingsPath, this);
    m_recording = new RecordingControls(Panel1, m_relay->core().recording(), m_relay->calls());
    btnFaults = new QPushButton(QStringLiteral("故障"), Panel1);
    frmFaults = new FaultsWindow(faultCalls(), this);
}

// Every step runs on the core's thread; a failure comes back as its message.
FaultCalls TForm1::faultCalls() {
    // Runs one step and returns an empty string when it succeeds. The try block is inside the
    // lambda given to call, so a Failure is turned into text on the core's thread; other exception
    // types are not caught here.
    const auto failureOf = [this](const std::function<void(RelayCore&)>& step) {
        return m_relay->call([&](RelayCore& core) {
            try {
                step(core);
                return QString();
            } catch (const Failure& failure) {
                return failure.message();
            }
        });
    };
    // The functions are matched by position. Those that change something hold their own copy of
    // failureOf, since the local one ends with this method. What they capture in the end is the
    // window's pointer, so they are usable only while the window lives.
    return {
        [this] { return m_relay->call([](RelayCore& core) { return core.faults().faults(); }); },
        [failureOf](const QString& line) {
            return failureOf([&](RelayCore& core) { core.faults().addLine(line); });
        },
        [failureOf](const QString& name) {
            return failureOf([&](RelayCore& core) { core.faults().remove(name); });
        },
        [failureOf](const QString& name, bool enabled) {
            return failureOf([&](RelayCore& core) { core.faults().setEnabled(name, enabled); });
        },
        [failureOf] { return failureOf([](RelayCore& core) { core.ReloadFaults(); }); },
        [failureOf] { return failureOf([](RelayCore& core) { core.SaveFaults(); }); }};
}

// The strip's controls get fixed pixel positions, while the pane area below is under layouts and
// follows the window's size.
void TForm1::layOutControls() {
    setWindowTitle(QStringLiteral("TCP设备测试连接器"));
    setWindowIcon(AppIcon());
    setFont(windowFont());
    QPalette buttonFace = palette();
    // Gives the window's background the button colour; setAutoFillBackground then has Qt paint it.
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);
    move(270, 236);
    resize(1397, 604);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    Panel1->setFixedHeight(kToolStripHeight);
    window->addWidget(Panel1);
    // The stretch of 1 gives Panel2 the height that the strip leaves: 604 - 65 = 539 pixels at the
    // initial size.
    window->addWidget(Panel2, 1);

    btnConnect->setGeometry(40, 7, 89, 25);
    Button1->setGeometry(136, 7, 89, 25);
    Label1->move(240, 12);
    edtLocalPort->setGeometry(312, 8, 73, 23);
    lblServer->move(424, 12);
    edtServer->setGeometry(512, 8, 225, 23);
    edtRemotePort->setGeometry(744, 8, 73, 23);
    chkHex->setGeometry(848, 8, 97, 17);
    btnConnections->setGeometry(1120, 7, 89, 25);
    btnConnections->setAccessibleName(btnConnections->text());
    btnConnections->setToolTip(QStringLiteral("打开连接列表：连接、计数和手动发送"));
    btnFaults->setGeometry(1216, 7, 89, 25);
    btnFaults->setAccessibleName(btnFaults->text());
    btnFaults->setToolTip(QStringLiteral("打开故障窗口：延迟、限速、切断、断开上行等"));
    lblCounters->move(1000, 44);
    // No layout manages the strip, so labels there are sized to their text by hand.
    lblCounters->adjustSize();
    LabelFrom->move(16, 44);
    LabelTo->move(728, 44);
    // The peer captions show addresses that peers' connections gave.
    for (QLabel* label : {Label1, lblServer, LabelFrom, LabelTo}) {
        // QLabel's default format would show a caption that looks like rich text as markup.
        label->setTextFormat(Qt::PlainText);
        label->adjustSize();
    }

    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setLineWidth(1);
    auto* paneArea = new QHBoxLayout(Panel2);
    paneArea->setContentsMargins(0, 0, 0, 0);
    paneArea->addWidget(Panel4);
    auto* panes = new QHBoxLayout(Panel4);
    panes->setContentsMargins(0, 0, 0, 0);
    panes->addWidget(Splitter1);

    // Each call puts its second widget right after its first, so the pairs form one chain and
    // their order counts. To insert a control, replace the pair around it with two.
    setTabOrder(btnConnect, edtLocalPort);
    setTabOrder(edtLocalPort, edtServer);
    setTabOrder(edtServer, edtRemotePort);
    setTabOrder(edtRemotePort, chkHex);
    setTabOrder(chkHex, Button1);
    setTabOrder(Button1, mmDebugFrom);
    setTabOrder(mmDebugFrom, mmDebugTo);
    setTabOrder(mmDebugTo, m_recording->checkBox());
    setTabOrder(m_recording->checkBox(), m_recording->folderButton());
    setTabOrder(m_recording->folderButton(), m_recording->openButton());
    setTabOrder(m_recording->openButton(), btnConnections);
    setTabOrder(btnConnections, btnFaults);
    // The first control in tab order has the focus when the window is first activated.
    btnConnect->setFocus();
}

// Called once, after the fields are filled; a second call would connect the handlers twice.
void TForm1::bindEvents() {
    // Posted rather than called, so the window does not wait while the service starts.
    connect(btnConnect, &QPushButton::clicked, this,
            [this] { m_relay->post([](RelayCore& core) { core.start(); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { m_relay->post([](RelayCore& core) { core.stop(); }); });
    connect(btnConnections, &QPushButton::clicked, this, &TForm1::btnConnectionsClick);
    connect(btnFaults, &QPushButton::clicked, this, &TForm1::btnFaultsClick);
    // textChanged fires at each edit, so the core gets a fresh set of values without waiting for
    // Enter or a change of focus.
    for (QLineEdit* field : {edtLocalPort, edtServer, edtRemotePort})
        connect(field, &QLineEdit::textChanged, this, &TForm1::renewFieldValues);
    connect(chkHex, &QCheckBox::toggled, this, &TForm1::renewFieldValues);

    m_relay->post([](RelayCore& relay) { relay.holdStartsForFailuresInTransit(); });
    connect(m_errorDialog, &ErrorDialog::busyChanged, this, [this](bool onScreen) {
        m_relay->post([onScreen](RelayCore& core) { core.setFailureOnScreen(onScreen); });
    });
    // What the core tells the window is forwarded from the core's thread, which emits it.
    m_relay->post([this, publisher = &m_relay->ledgerPublisher()](RelayCore& core) {
        Forward(&core, &RelayCore::failed, m_windowCalls,
                [this](const QString& message) { reportRelayFailure(message); });
        Forward(publisher, &LedgerPublisher::published, m_windowCalls,
                [this, publisher](const LedgerChanges& changes) {
                    m_ledger.apply(changes);
                    // Follows apply, so the publisher hears that the changes were taken only once
                    // the ledger holds them.
                    publisher->taken();
                });
        // Started after its signal is forwarded, so that nothing it publishes from then on misses
        // the window.
        publisher->start();
        Forward(&core.recording(), &Recording::behindChanged, m_windowCalls,
                [this](bool behind) { lblCounters->setRecorderBehind(behind); });
    });
    connect(mmDebugFrom, &LogPane::failed, this, &TForm1::reportFailure);
    connect(mmDebugTo, &LogPane::failed, this, &TForm1::reportFailure);
    connect(m_recording, &RecordingControls::folderNotOpened, this, &TForm1::reportFailure);
}

// The fields start from the settings the core loaded.
void TForm1::showFieldValues() {
    const FieldValues values = m_relay->call([](RelayCore& core) { return core.fieldValues(); });
    edtLocalPort->setText(values.localPort);
    edtRemotePort->setText(values.remotePort);
    edtServer->setText(values.server);
    chkHex->setChecked(values.showHex);
}

// The core reads the fields as they stand at the moment a step needs them.
void TForm1::renewFieldValues() {
    // Filled by position: local port, server, remote port, hex display. The first three are all
    // strings, so a swap would compile and send a value to the wrong setting.
    const FieldValues values{edtLocalPort->text(), edtServer->text(), edtRemotePort->text(),
                             chkHex->isChecked()};
    // The core gets a copy and never touches the widgets, which may be used only on the window's
    // thread.
    m_relay->post([values](RelayCore& core) { core.setFieldValues(values); });
}

void TForm1::btnConnectionsClick() {
    frmConnections->open();
}

void TForm1::btnFaultsClick() {
    frmFaults->open();
}

void TForm1::FormResize() {
    // The frame counts too: 1397 pixels of content and a frame adding 3 give 1400 / 2 = 700. Any
    // other left width is replaced at the next resize or show.
    Splitter1->setLeftWidth(frameGeometry().width() / 2);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window can be shown again without a change of size, so resizeEvent alone would not do.
    FormResize();
}

// Refreshes the separator on the window's thread and, by a posted step, on the core's. The base
// class still gets the event.
void TForm1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        RefreshTimeSeparator();
        m_relay->post([](RelayCore&) { RefreshTimeSeparator(); });
    }
    QWidget::changeEvent(event);
}

void TForm1::reportFailure(const QString& message) {
    m_errorDialog->report(m_applicationTitle, message);
}

// The dialog tells the relay that it is busy before the relay hears that the failure arrived.
void TForm1::reportRelayFailure(const QString& message) {
    // Must stay ahead of the post below; otherwise the core would count the failure as taken while
    // it still held the dialog to be idle.
    reportFailure(message);
    // A running total, not a step of one: the third failure posts 3. The copy keeps that number
    // even if the member has moved on when the step runs.
    const quint64 taken = ++m_relayFailuresTaken;
    m_relay->post([taken](RelayCore& core) { core.setFailuresTaken(taken); });
}

// Any value other than Pane::Device gives the cloud pane.
LogPane& TForm1::paneOf(Pane pane) const {
    return pane == Pane::Device ? *mmDebugFrom : *mmDebugTo;
}

void TForm1::appendLine(Pane pane, const QString& text) {
    paneOf(pane).appendLine(text);
}

void TForm1::appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                         BlockForm form) {
    paneOf(pane).appendBlock(prefix, block, form);
}

void TForm1::showPeer(Pane pane, const QString& caption) {
    QLabel* label = pane == Pane::Device ? LabelFrom : LabelTo;
    label->setText(caption);
    // Without a layout, a caption longer than the last one would be cut off at the old width.
    label->adjustSize();
}

void TForm1::showTitle(const QString& title) {
    setWindowTitle(title);
    // Kept for reportFailure, which heads later messages with it. Until the first call, messages
    // carry the default title from the constructor, not the window title set in layOutControls.
    m_applicationTitle = title;
}
