#include "relay/RelayCore.h"

#include "common/Failure.h"
#include "common/TimeSuffix.h"
#include "platform/DrainBudget.h"
#include "platform/TClientSocket.h"
#include "platform/TCustomWinSocket.h"
#include "platform/TServerSocket.h"
#include "record/Recording.h"
#include "relay/ConnectionLedger.h"
#include "relay/FaultEngine.h"
#include "relay/LogLines.h"
#include "relay/ReadingPause.h"
#include "relay/TTimer.h"

RelayCore::RelayCore(QString settingsPath, const QString& programName, RelayOutput& output,
                     QObject* parent)
    : QObject(parent), ClientSocket1(new TClientSocket(this)),
      ServerSocket1(new TServerSocket(this)), tmr1(new TTimer(this)),
      m_settingsPath(std::move(settingsPath)), m_output(output), m_events(new RelayEvents(this)),
      m_ledger(new ConnectionLedger(*m_events, this)), m_readingPause(new ReadingPause(this)),
      m_recording(new Recording(*m_events, m_settingsPath, programName, this)),
      m_drainBudget(new DrainBudget(DrainBudget::kBoundBytes, this)),
      m_faults(new FaultEngine(*ServerSocket1, *ClientSocket1, *m_events, m_output, this)) {
    ServerSocket1->setDrainBudget(m_drainBudget);
    ClientSocket1->setDrainBudget(m_drainBudget);
    tmr1->setInterval(kTimerIntervalMs);
    bindEvents();
    tmr1->start();
    LoadSettings();
}

RelayCore::~RelayCore() {
    // The components close their sockets without events: nothing is logged at the end.
    ServerSocket1->disconnect(this);
    ClientSocket1->disconnect(this);
}

void RelayCore::bindEvents() {
    connect(tmr1, &QTimer::timeout, this, guarded(&RelayCore::tmr1Timer));

    connect(ServerSocket1, &TServerSocket::OnClientConnect, this,
            guarded(&RelayCore::ServerSocket1ClientConnect));
    connect(ServerSocket1, &TServerSocket::OnAccept, this,
            guarded(&RelayCore::ServerSocket1Accept));
    connect(ServerSocket1, &TServerSocket::OnClientRead, this,
            guarded(&RelayCore::ServerSocket1ClientRead));
    connect(ServerSocket1, &TServerSocket::OnClientDisconnect, this,
            guarded(&RelayCore::ServerSocket1ClientDisconnect));
    connect(ServerSocket1, &TServerSocket::OnClientError, this,
            guarded(&RelayCore::ServerSocket1ClientError));
    connect(ServerSocket1, &TServerSocket::OnAcceptError, this,
            guarded(&RelayCore::ServerSocket1AcceptError));
    connect(ServerSocket1, &TServerSocket::OnFailure, this, &RelayCore::reportFailure);

    connect(ClientSocket1, &TClientSocket::OnConnect, this,
            guarded(&RelayCore::ClientSocket1Connect));
    connect(ClientSocket1, &TClientSocket::OnDisconnect, this,
            guarded(&RelayCore::ClientSocket1Disconnect));
    connect(ClientSocket1, &TClientSocket::OnError, this, guarded(&RelayCore::ClientSocket1Error));
    connect(ClientSocket1, &TClientSocket::OnRead, this, guarded(&RelayCore::ClientSocket1Read));
    connect(ClientSocket1, &TClientSocket::OnFailure, this, &RelayCore::reportFailure);
    connect(ClientSocket1, &TClientSocket::OnHeldDropped, this,
            &RelayCore::ClientSocket1HeldDropped);

    // Back-pressure: a backlogged link pauses the devices that feed it, a backlogged device
    // pauses the link, and a recorder that is behind pauses both, until they have caught up.
    connect(ClientSocket1, &TClientSocket::OnBacklog, m_readingPause,
            &ReadingPause::setLinkBacklogged);
    connect(ServerSocket1, &TServerSocket::OnBacklog, m_readingPause,
            &ReadingPause::setDevicesBacklogged);
    connect(m_recording, &Recording::behindChanged, m_readingPause,
            &ReadingPause::setRecorderBehind);
    connect(m_faults, &FaultEngine::changed, m_ledger,
            [this] { m_ledger->setActiveFaults(m_faults->activeCount()); });
    connect(m_faults, &FaultEngine::towardServerBacklogged, m_readingPause,
            &ReadingPause::setFaultsBackloggedTowardServer);
    connect(m_faults, &FaultEngine::towardDeviceBacklogged, m_readingPause,
            &ReadingPause::setFaultsBackloggedTowardDevice);
    connect(m_readingPause, &ReadingPause::devicesPausedChanged, ServerSocket1,
            &TServerSocket::setReadingPaused);
    connect(m_readingPause, &ReadingPause::linkPausedChanged, ClientSocket1,
            &TClientSocket::setReadingPaused);

    connect(m_recording, &Recording::failed, this, &RelayCore::reportRecordingFailure);
    connect(m_drainBudget, &DrainBudget::overflowReset, this, guarded(&RelayCore::drainReset));
}

void RelayCore::setFieldValues(const FieldValues& values) {
    m_fields = values;
}

void RelayCore::start() {
    runHandler([this] { btnConnectClick(); });
}

void RelayCore::stop() {
    runHandler([this] { Button1Click(); });
}

void RelayCore::setFailureOnScreen(bool onScreen) {
    m_failureOnScreen = onScreen;
}

void RelayCore::holdStartsForFailuresInTransit() {
    m_holdForFailuresInTransit = true;
}

void RelayCore::setFailuresTaken(quint64 count) {
    m_failuresTaken = count;
}

void RelayCore::reportFailure(const QString& message) {
    ++m_failuresReported;
    emit failed(message);
}

bool RelayCore::failureHoldsStarts() const {
    return m_failureOnScreen ||
           (m_holdForFailuresInTransit && m_failuresTaken < m_failuresReported);
}

void RelayCore::runHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const Failure& failure) {
        reportFailure(failure.message());
    }
}

// Its end was reported when the peer ended; what is said now is that what waited for it was
// dropped with a reset, to keep the bound for all such peers.
void RelayCore::drainReset(QObject* owner, const PeerText& peer) {
    const Pane pane = owner == ServerSocket1 ? Pane::Device : Pane::Cloud;
    m_output.appendLine(pane, ErrorLine(peer, SocketErrorCode::NoBufferSpace));
}

void RelayCore::reportRecordingFailure(const QString& message) {
    const QString stopped = QStringLiteral("记录已停止: ") + message;
    m_output.appendLine(Pane::Device, stopped + TimeSuffix());
    m_output.appendLine(Pane::Cloud, stopped + TimeSuffix());
    reportFailure(stopped);
}
