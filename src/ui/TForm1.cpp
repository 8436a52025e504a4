#include "ui/TForm1.h"

#include "common/ApplicationTitle.h"
#include "common/TimeSuffix.h"
#include "platform/TClientSocket.h"
#include "platform/TCustomWinSocket.h"
#include "platform/TServerSocket.h"
#include "relay/RelayEvents.h"
#include "settings/RelaySettings.h"
#include "ui/AppIcon.h"
#include "ui/ErrorDialog.h"
#include "ui/LogPane.h"
#include "ui/PaneSplitter.h"
#include "ui/TTimer.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kTimerIntervalMs = 3000;
constexpr int kToolStripHeight = 65;

QFont windowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(15);
    return font;
}

} // namespace

TForm1::TForm1(QString settingsPath, QWidget* parent)
    : QWidget(parent), m_settingsPath(std::move(settingsPath)),
      m_applicationTitle(DefaultApplicationTitle(ExecutableFileName())),
      m_errorDialog(new ErrorDialog(this)), m_events(new RelayEvents(this)) {
    createControls();
    layOutControls();
    bindEvents();
    tmr1->start();
    FormCreate();
}

TForm1::~TForm1() {
    // The components close their sockets without events: nothing is logged at the end.
    ServerSocket1->disconnect(this);
    ClientSocket1->disconnect(this);
}

void TForm1::createControls() {
    Panel1 = new QWidget(this);
    Panel2 = new QFrame(this);
    Panel4 = new QWidget(Panel2);
    mmDebugFrom = new LogPane(QStringLiteral("mmDebug"), Panel4);
    edtServer = new QLineEdit(DefaultForwardingServer(), Panel1);
    edtRemotePort = new QLineEdit(QStringLiteral("23460"), Panel1);
    btnConnect = new QPushButton(QStringLiteral("启动服务"), Panel1);
    ClientSocket1 = new TClientSocket(this);
    ServerSocket1 = new TServerSocket(this);
    mmDebugTo = new LogPane(QStringLiteral("SendDebug"), Panel4);
    Splitter1 = new PaneSplitter(mmDebugFrom, mmDebugTo, Panel4);
    LabelTo = new QLabel(QStringLiteral("回复"), Panel1);
    LabelFrom = new QLabel(QStringLiteral("接收"), Panel1);
    chkHex = new QCheckBox(QStringLiteral("二进制显示"), Panel1);
    chkHex->setChecked(true);
    lblServer = new QLabel(QStringLiteral("转发服务器"), Panel1);
    edtLocalPort = new QLineEdit(QStringLiteral("23460"), Panel1);
    Label1 = new QLabel(QStringLiteral("本地端口"), Panel1);
    tmr1 = new TTimer(this);
    tmr1->setInterval(kTimerIntervalMs);
    Button1 = new QPushButton(QStringLiteral("停止服务"), Panel1);
}

void TForm1::layOutControls() {
    setWindowTitle(QStringLiteral("TCP设备测试连接器"));
    setWindowIcon(AppIcon());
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
    Panel1->setFixedHeight(kToolStripHeight);
    window->addWidget(Panel1);
    window->addWidget(Panel2, 1);

    btnConnect->setGeometry(40, 7, 89, 25);
    Button1->setGeometry(136, 7, 89, 25);
    Label1->move(240, 12);
    edtLocalPort->setGeometry(312, 8, 73, 23);
    lblServer->move(424, 12);
    edtServer->setGeometry(512, 8, 225, 23);
    edtRemotePort->setGeometry(744, 8, 73, 23);
    chkHex->setGeometry(848, 8, 97, 17);
    LabelFrom->move(16, 44);
    LabelTo->move(728, 44);
    for (QLabel* label : {Label1, lblServer, LabelFrom, LabelTo})
        label->adjustSize();

    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setLineWidth(1);
    auto* paneArea = new QHBoxLayout(Panel2);
    paneArea->setContentsMargins(0, 0, 0, 0);
    paneArea->addWidget(Panel4);
    auto* panes = new QHBoxLayout(Panel4);
    panes->setContentsMargins(0, 0, 0, 0);
    panes->addWidget(Splitter1);

    setTabOrder(btnConnect, edtLocalPort);
    setTabOrder(edtLocalPort, edtServer);
    setTabOrder(edtServer, edtRemotePort);
    setTabOrder(edtRemotePort, chkHex);
    setTabOrder(chkHex, Button1);
    setTabOrder(Button1, mmDebugFrom);
    setTabOrder(mmDebugFrom, mmDebugTo);
    // The first control in tab order has the focus when the window is first activated.
    btnConnect->setFocus();
}

void TForm1::bindEvents() {
    connect(btnConnect, &QPushButton::clicked, this, guarded(&TForm1::btnConnectClick));
    connect(Button1, &QPushButton::clicked, this, guarded(&TForm1::Button1Click));
    connect(tmr1, &QTimer::timeout, this, guarded(&TForm1::tmr1Timer));

    connect(ServerSocket1, &TServerSocket::OnClientConnect, this,
            guarded(&TForm1::ServerSocket1ClientConnect));
    connect(ServerSocket1, &TServerSocket::OnAccept, this, guarded(&TForm1::ServerSocket1Accept));
    connect(ServerSocket1, &TServerSocket::OnClientRead, this,
            guarded(&TForm1::ServerSocket1ClientRead));
    connect(ServerSocket1, &TServerSocket::OnClientDisconnect, this,
            guarded(&TForm1::ServerSocket1ClientDisconnect));
    connect(ServerSocket1, &TServerSocket::OnClientError, this,
            guarded(&TForm1::ServerSocket1ClientError));
    connect(ServerSocket1, &TServerSocket::OnFailure, this, &TForm1::reportFailure);

    connect(ClientSocket1, &TClientSocket::OnConnect, this, guarded(&TForm1::ClientSocket1Connect));
    connect(ClientSocket1, &TClientSocket::OnDisconnect, this,
            guarded(&TForm1::ClientSocket1Disconnect));
    connect(ClientSocket1, &TClientSocket::OnError, this, guarded(&TForm1::ClientSocket1Error));
    connect(ClientSocket1, &TClientSocket::OnRead, this, guarded(&TForm1::ClientSocket1Read));
    connect(ClientSocket1, &TClientSocket::OnFailure, this, &TForm1::reportFailure);
    connect(ClientSocket1, &TClientSocket::OnHeldDropped, this, &TForm1::ClientSocket1HeldDropped);

    // Back-pressure: a backlogged link pauses the devices that feed it, and a backlogged
    // device pauses the link, until the queue has drained.
    connect(ClientSocket1, &TClientSocket::OnBacklog, ServerSocket1,
            &TServerSocket::setReadingPaused);
    connect(ServerSocket1, &TServerSocket::OnBacklog, ClientSocket1,
            &TClientSocket::setReadingPaused);
}

void TForm1::FormCreate() {
    LoadSettings();
}

void TForm1::FormResize() {
    Splitter1->setLeftWidth(frameGeometry().width() / 2);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormResize();
}

void TForm1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange)
        RefreshTimeSeparator();
    QWidget::changeEvent(event);
}

void TForm1::runHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const Failure& failure) {
        reportFailure(failure.message());
    }
}

void TForm1::reportFailure(const QString& message) {
    m_errorDialog->report(m_applicationTitle, message);
}
