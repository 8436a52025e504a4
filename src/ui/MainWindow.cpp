/*
 * Builds the main window: a strip of buttons, fields and captions above two log panes, one for the
 * device side and one for the cloud side. The relay runs on a thread of its own, and the window
 * reaches it through m_relay: call where an answer is needed, post where none is. The other way,
 * the core's signals come through m_windowCalls, and pane text comes from m_feed through the
 * RelayOutput functions at the end. The constructor creates the controls, places them, fills them
 * from the core and only then connects them; the later steps rely on the earlier ones.
 */
#include "ui/MainWindow.h"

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

// Room for two rows: buttons and fields from y 7 to 32, captions from y 44, which leaves those 21
// pixels.
constexpr int kToolStripHeight = 65;

QFont windowFont() {
    QFont font;
    // Qt tries the families in this order, so the first one installed sets the look and the later
    // ones serve only as substitutes.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    // A size in pixels, not points, keeps the text in step with the pixel geometry that
    // layOutControls gives the tool strip.
    font.setPixelSize(15);
    return font;
}

} // namespace

// m_feed has to be declared ahead of m_relay in the class, since members are built in order of
// declaration and the relay's initializer dereferences m_feed. The feed gets the same bounds as a
// pane: 8 MiB of characters and 131072 lines.
MainWindow::MainWindow(QString settingsPath, QWidget* parent)
    : QWidget(parent), m_settingsPath(std::move(settingsPath)),
      m_applicationTitle(DefaultApplicationTitle(ExecutableFileName())),
      m_errorDialog(new ErrorDialog(this)),
      m_feed(std::make_unique<PaneFeed>(static_cast<RelayOutput&>(*this), LogPane::kMaxChars,
                                        LogPane::kMaxLines)),
      m_relay(std::make_unique<RelayThread>(m_settingsPath, ExecutableFileName(), *m_feed,
                                            ControlInterface::Maker(m_settingsPath))) {
    ScheduleCallingThread(ThreadScheduling::Batch);
    createControls();
    layOutControls();
    // Comes before bindEvents: with the fields connected, the first setText would send the core
    // its new local port together with the placeholder values of the other fields.
    showFieldValues();
    bindEvents();
    // Both panes have the window's font.
    (new FontFallbackWarmUp(*devicePane->document(), this))->start();
}

// The core goes first, on its thread, while the panes it writes to are still here.
MainWindow::~MainWindow() {
    // A destructor's body runs before the members are destroyed and before QWidget deletes its
    // children, so resetting here holds whatever the order of declaration.
    m_relay.reset();
}

void MainWindow::createControls() {
    toolStrip = new QWidget(this);
    paneFrame = new QFrame(this);
    paneArea = new QWidget(paneFrame);
    devicePane = new LogPane(QStringLiteral("mmDebug"), paneArea);
    // The texts given to the fields here, and the checked box below, last only until
    // showFieldValues replaces them with the core's values.
    serverField = new QLineEdit(DefaultForwardingServer(), toolStrip);
    remotePortField = new QLineEdit(QStringLiteral("23460"), toolStrip);
    startButton = new QPushButton(QStringLiteral("启动服务"), toolStrip);
    cloudPane = new LogPane(QStringLiteral("SendDebug"), paneArea);
    paneSplitter = new PaneSplitter(devicePane, cloudPane, paneArea);
    cloudPeerLabel = new QLabel(QStringLiteral("回复"), toolStrip);
    devicePeerLabel = new QLabel(QStringLiteral("接收"), toolStrip);
    hexCheckBox = new QCheckBox(QStringLiteral("二进制显示"), toolStrip);
    hexCheckBox->setChecked(true);
    serverLabel = new QLabel(QStringLiteral("转发服务器"), toolStrip);
    localPortField = new QLineEdit(QStringLiteral("23460"), toolStrip);
    localPortLabel = new QLabel(QStringLiteral("本地端口"), toolStrip);
    stopButton = new QPushButton(QStringLiteral("停止服务"), toolStrip);
    connectionsButton = new QPushButton(QStringLiteral("连接列表"), toolStrip);
    countersLabel = new CountersLabel(m_ledger, toolStrip);
    connectionsWindow = new ConnectionsWindow(
        m_ledger,
        {[this](quint64 connectionId, const QByteArray& message) {
             // Capturing by reference works because call hands back the step's result, so it
             // returns after the step has run. A posted step would need copies.
             return m_relay->call(
                 [&](RelayCore& core) { return core.sendTypedToDevice(connectionId, message); });
         },
         [this](const QByteArray& message) {
             return m_relay->call([&](RelayCore& core) { return core.sendTypedToServer(message); });
         }},
        m_settingsPath, this);
    m_recording = new RecordingControls(toolStrip, m_relay->core().recording(), m_relay->calls());
    faultsButton = new QPushButton(QStringLiteral("故障"), toolStrip);
    faultsWindow = new FaultsWindow(faultCalls(), this);
}

// Every step runs on the core's thread; a failure comes back as its message.
FaultCalls MainWindow::faultCalls() {
    // Gives a null QString when the step goes through and the message when it throws Failure;
    // other exceptions pass on to the caller. The lambdas below each keep a copy of it, so it may
    // go out of scope here.
    const auto failureOf = [this](const std::function<void(RelayCore&)>& step) {
        try {
            m_relay->call(step);
            return QString();
        } catch (const Failure& failure) {
            return failure.message();
        }
    };
    // The entries are matched by position. Reload and save have the same signature, as have add
    // and remove, so swapping two of them would still compile. The first entry returns the faults
    // themselves and does not go through failureOf.
    return {
        [this] { return m_relay->call([](RelayCore& core) { return core.faults().faults(); }); },
        [failureOf](const QString& line) {
            return failureOf([&](RelayCore& core) { core.faults().addLine(line); });
        },
        [failureOf](const QString& name, const QString& line) {
            return failureOf([&](RelayCore& core) { core.faults().replace(name, line); });
        },
        [failureOf](const QString& name) {
            return failureOf([&](RelayCore& core) { core.faults().remove(name); });
        },
        [failureOf](const QString& name, bool enabled) {
            return failureOf([&](RelayCore& core) { core.faults().setEnabled(name, enabled); });
        },
        [failureOf] { return failureOf([](RelayCore& core) { core.reloadFaults(); }); },
        [failureOf] { return failureOf([](RelayCore& core) { core.saveFaults(); }); }};
}

void MainWindow::layOutControls() {
    setWindowTitle(QStringLiteral("TCP设备测试连接器"));
    setWindowIcon(AppIcon());
    // Set before the adjustSize calls below, because the labels inherit this font and their size
    // hints are measured in it.
    setFont(windowFont());
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);
    move(270, 236);
    resize(1397, 604);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    toolStrip->setFixedHeight(kToolStripHeight);
    window->addWidget(toolStrip);
    // The stretch gives the panes all the height the strip leaves: 604 - 65 = 539 pixels at the
    // starting size.
    window->addWidget(paneFrame, 1);

    // The strip has no layout, so these are fixed places inside it. Neighbouring buttons stand 7
    // pixels apart (40 + 89 = 129, next at 136). The last button ends at 1216 + 89 = 1305, and a
    // narrower window cuts it off.
    startButton->setGeometry(40, 7, 89, 25);
    stopButton->setGeometry(136, 7, 89, 25);
    localPortLabel->move(240, 12);
    localPortField->setGeometry(312, 8, 73, 23);
    serverLabel->move(424, 12);
    serverField->setGeometry(512, 8, 225, 23);
    remotePortField->setGeometry(744, 8, 73, 23);
    hexCheckBox->setGeometry(848, 8, 97, 17);
    connectionsButton->setGeometry(1120, 7, 89, 25);
    connectionsButton->setAccessibleName(connectionsButton->text());
    connectionsButton->setToolTip(QStringLiteral("打开连接列表：连接、计数和手动发送"));
    faultsButton->setGeometry(1216, 7, 89, 25);
    faultsButton->setAccessibleName(faultsButton->text());
    faultsButton->setToolTip(QStringLiteral("打开故障窗口：延迟、限速、切断、断开上行等"));
    countersLabel->move(1000, 44);
    countersLabel->adjustSize();
    devicePeerLabel->move(16, 44);
    cloudPeerLabel->move(728, 44);
    // The peer captions show addresses that peers' connections gave.
    for (QLabel* label : {localPortLabel, serverLabel, devicePeerLabel, cloudPeerLabel}) {
        // With Qt's default, AutoText, a caption that looks like markup would be rendered as rich
        // text.
        label->setTextFormat(Qt::PlainText);
        label->adjustSize();
    }

    paneFrame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    paneFrame->setLineWidth(1);
    auto* frameLayout = new QHBoxLayout(paneFrame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(paneArea);
    auto* panes = new QHBoxLayout(paneArea);
    panes->setContentsMargins(0, 0, 0, 0);
    panes->addWidget(paneSplitter);

    // Each call places its second control right after its first, so the calls must stay in chain
    // order, and a control added in the middle changes two links. Tab can leave the panes because
    // LogPane sets setTabChangesFocus.
    setTabOrder(startButton, localPortField);
    setTabOrder(localPortField, serverField);
    setTabOrder(serverField, remotePortField);
    setTabOrder(remotePortField, hexCheckBox);
    setTabOrder(hexCheckBox, stopButton);
    setTabOrder(stopButton, devicePane);
    setTabOrder(devicePane, cloudPane);
    setTabOrder(cloudPane, m_recording->checkBox());
    setTabOrder(m_recording->checkBox(), m_recording->folderButton());
    setTabOrder(m_recording->folderButton(), m_recording->openButton());
    setTabOrder(m_recording->openButton(), connectionsButton);
    setTabOrder(connectionsButton, faultsButton);
    // The first control in tab order has the focus when the window is first activated.
    startButton->setFocus();
}

void MainWindow::bindEvents() {
    connect(startButton, &QPushButton::clicked, this,
            [this] { m_relay->post([](RelayCore& core) { core.start(); }); });
    connect(stopButton, &QPushButton::clicked, this,
            [this] { m_relay->post([](RelayCore& core) { core.stop(); }); });
    connect(connectionsButton, &QPushButton::clicked, this, &MainWindow::showConnectionsWindow);
    connect(faultsButton, &QPushButton::clicked, this, &MainWindow::showFaultsWindow);
    // textChanged also fires for changes made by code, unlike textEdited, so a later setText
    // reaches the core as typing does.
    for (QLineEdit* field : {localPortField, serverField, remotePortField})
        connect(field, &QLineEdit::textChanged, this, &MainWindow::renewFieldValues);
    connect(hexCheckBox, &QCheckBox::toggled, this, &MainWindow::renewFieldValues);

    m_relay->post([](RelayCore& relay) { relay.holdStartsForFailuresInTransit(); });
    connect(m_errorDialog, &ErrorDialog::busyChanged, this, [this](bool onScreen) {
        m_relay->post([onScreen](RelayCore& core) { core.setFailureOnScreen(onScreen); });
    });
    // What the core tells the window is forwarded from the core's thread, which emits it.
    m_relay->post([this, publisher = &m_relay->ledgerPublisher()](RelayCore& core) {
        // The handlers touch widgets and m_ledger, which belong to the window's thread, so they go
        // through m_windowCalls rather than run where the signal is emitted.
        Forward(&core, &RelayCore::failed, m_windowCalls,
                [this](const QString& message) { reportRelayFailure(message); });
        Forward(publisher, &LedgerPublisher::published, m_windowCalls,
                [this, publisher](const LedgerChanges& changes) {
                    // The ledger holds the changes before the publisher is told that they were
                    // taken; keep this order.
                    m_ledger.apply(changes);
                    publisher->taken();
                });
        // Started only after its signal is forwarded, so that the first published changes find a
        // receiver.
        publisher->start();
        Forward(&core.recording(), &Recording::behindChanged, m_windowCalls,
                [this](bool behind) { countersLabel->setRecorderBehind(behind); });
    });
    // These failures arise in the window itself, so they go to reportFailure and stay out of the
    // count that reportRelayFailure sends to the core.
    connect(devicePane, &LogPane::failed, this, &MainWindow::reportFailure);
    connect(cloudPane, &LogPane::failed, this, &MainWindow::reportFailure);
    connect(m_recording, &RecordingControls::folderNotOpened, this, &MainWindow::reportFailure);
}

// The fields start from the settings the core loaded.
void MainWindow::showFieldValues() {
    const FieldValues values = m_relay->call([](RelayCore& core) { return core.fieldValues(); });
    localPortField->setText(values.localPort);
    remotePortField->setText(values.remotePort);
    serverField->setText(values.server);
    hexCheckBox->setChecked(values.showHex);
}

// The core reads the fields as they stand at the moment a step needs them.
void MainWindow::renewFieldValues() {
    // Filled by position: local port, server, remote port. All three are strings, so a mix-up
    // would compile.
    const FieldValues values{localPortField->text(), serverField->text(), remotePortField->text(),
                             hexCheckBox->isChecked()};
    m_relay->post([values](RelayCore& core) { core.setFieldValues(values); });
}

void MainWindow::showConnectionsWindow() {
    connectionsWindow->open();
}

void MainWindow::showFaultsWindow() {
    faultsWindow->open();
}

void MainWindow::fitPanesToWidth() {
    // Half of the width with the window's frame, rounded down: 1397 pixels without a frame give
    // 698, and 1413 with 8 pixels of frame on either side give 706.
    paneSplitter->setLeftWidth(frameGeometry().width() / 2);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitPanesToWidth();
}

// The frame's width may become known only when the window is shown, which need not bring a resize
// event, so the half is worked out again here.
void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitPanesToWidth();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        RefreshTimeSeparator();
        // The window's thread has refreshed its separator directly; this does the same on the
        // core's thread.
        m_relay->post([](RelayCore&) { RefreshTimeSeparator(); });
    }
    QWidget::changeEvent(event);
}

void MainWindow::reportFailure(const QString& message) {
    m_errorDialog->report(m_applicationTitle, message);
}

// The dialog tells the relay that it is busy before the relay hears that the failure arrived.
void MainWindow::reportRelayFailure(const QString& message) {
    reportFailure(message);
    // A running total, not an increment: the third failure posts 3. The step holds its own copy,
    // which later failures do not change.
    const quint64 taken = ++m_relayFailuresTaken;
    m_relay->post([taken](RelayCore& core) { core.setFailuresTaken(taken); });
}

LogPane& MainWindow::paneOf(Pane pane) const {
    return pane == Pane::Device ? *devicePane : *cloudPane;
}

// The pane only queues the line and starts its timer, so this returns before the text is laid out.
void MainWindow::appendLine(Pane pane, const QString& text) {
    paneOf(pane).appendLine(text);
}

// The form travels with the block, so switching hexCheckBox leaves lines already shown or waiting
// as they are.
void MainWindow::appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                             BlockForm form) {
    paneOf(pane).appendBlock(prefix, block, form);
}

void MainWindow::showPeer(Pane pane, const QString& caption) {
    QLabel* label = pane == Pane::Device ? devicePeerLabel : cloudPeerLabel;
    label->setText(caption);
    // No layout resizes the label, so without this a longer caption would be cut off at the old
    // width.
    label->adjustSize();
}

void MainWindow::showTitle(const QString& title) {
    setWindowTitle(title);
    // Kept for reportFailure, which heads the error dialog with the title in force when a failure
    // arrives.
    m_applicationTitle = title;
}
