/*
 * Builds the relay's parts as children of one object, wires their signals, and turns failures into
 * one signal. Handlers connected through guarded() run inside runHandler(), so a Failure they
 * throw ends in reportFailure() instead of travelling back into the emitting code. Backlog signals
 * go to ReadingPause, whose two answers come back as setReadingPaused() on the listener and the
 * link. Reported failures are counted, and failureHoldsStarts() compares that count with what the
 * front end has taken.
 */
#include "relay/RelayCore.h"

#include "common/Failure.h"
#include "common/TimeSuffix.h"
#include "platform/Connection.h"
#include "platform/DrainBudget.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "record/Recorder.h"
#include "record/Recording.h"
#include "relay/ConnectionLedger.h"
#include "relay/FaultEngine.h"
#include "relay/LogLines.h"
#include "relay/ReadingPause.h"
#include "relay/RecorderFeed.h"
#include "relay/SupervisionTimer.h"

// Members are initialised in the order of their declaration, not of this list: m_events must stay
// declared before m_ledger, and m_settingsPath before m_recording, because their initialisers read
// them.
RelayCore::RelayCore(QString settingsPath, const QString& programName, RelayOutput& output,
                     QObject* parent)
    : QObject(parent), m_link(new UpstreamLink(this)), m_listener(new Listener(this)),
      m_supervision(new SupervisionTimer(this)), m_settingsPath(std::move(settingsPath)),
      m_output(output), m_events(new RelayEvents(this)),
      m_ledger(new ConnectionLedger(*m_events, this)), m_readingPause(new ReadingPause(this)),
      m_recording(new Recording(m_settingsPath, programName, this)),
      m_drainBudget(new DrainBudget(DrainBudget::kBoundBytes, this)) {
    // The faults emit events from inside other events' handlers: the recorder hears of every
    // event before them, so its records keep the order in which things happened.
    FeedRecorder(*m_events, m_recording->recorder());
    m_faults = new FaultEngine(*this, *m_events, m_output, this);
    m_listener->setDrainBudget(m_drainBudget);
    m_link->setDrainBudget(m_drainBudget);
    m_supervision->setInterval(kTimerIntervalMs);
    // Needs m_faults, whose signals it connects, and comes before the timer starts and the
    // settings are read, so that signals from then on find their receivers.
    bindEvents();
    m_supervision->start();
    loadSettings();
}

RelayCore::~RelayCore() {
    // The components close their sockets without events: nothing is logged at the end.
    m_listener->disconnect(this);
    // The parts are deleted only in ~QObject, when the core's own members are already gone, so
    // these two stop reaching the core here, while it is still whole.
    m_link->disconnect(this);
}

void RelayCore::bindEvents() {
    connect(m_supervision, &QTimer::timeout, this, guarded(&RelayCore::onSupervisionTick));

    connect(m_listener, &Listener::clientConnected, this, guarded(&RelayCore::onDeviceConnected));
    connect(m_listener, &Listener::clientAccepted, this, guarded(&RelayCore::onDeviceAccepted));
    connect(m_listener, &Listener::clientBlockArrived, this, guarded(&RelayCore::onDeviceBlock));
    connect(m_listener, &Listener::clientDisconnected, this, guarded(&RelayCore::onDeviceEnded));
    // guarded() keeps errorCode as a reference, so the handler works on the emitter's variable and
    // not on a copy.
    connect(m_listener, &Listener::clientError, this, guarded(&RelayCore::onDeviceError));
    connect(m_listener, &Listener::acceptFailed, this, guarded(&RelayCore::onAcceptFailed));
    // Connected without guarded(), as the message is already a failure's text and needs no
    // catching.
    connect(m_listener, &Listener::failed, this, &RelayCore::reportFailure);

    connect(m_link, &UpstreamLink::connected, this, guarded(&RelayCore::onLinkConnected));
    connect(m_link, &UpstreamLink::disconnected, this, guarded(&RelayCore::onLinkEnded));
    connect(m_link, &UpstreamLink::errorOccurred, this, guarded(&RelayCore::onLinkError));
    connect(m_link, &UpstreamLink::blockArrived, this, guarded(&RelayCore::onLinkBlock));
    connect(m_link, &UpstreamLink::failed, this, &RelayCore::reportFailure);
    connect(m_link, &UpstreamLink::heldBlocksDropped, this, &RelayCore::onLinkHeldBlocksDropped);

    // Back-pressure: a backlogged link pauses the devices that feed it, a backlogged device
    // pauses the link, and a recorder that is behind pauses both, until they have caught up.
    connect(m_link, &UpstreamLink::backlogChanged, m_readingPause,
            &ReadingPause::setLinkBacklogged);
    connect(m_listener, &Listener::backlogChanged, m_readingPause,
            &ReadingPause::setDevicesBacklogged);
    connect(m_recording, &Recording::behindChanged, m_readingPause,
            &ReadingPause::setRecorderBehind);
    // The count is asked of the engine at each change, so the ledger needs no adding and
    // subtracting of its own.
    connect(m_faults, &FaultEngine::changed, m_ledger,
            [this] { m_ledger->setActiveFaults(m_faults->activeCount()); });
    connect(m_faults, &FaultEngine::towardServerBacklogged, m_readingPause,
            &ReadingPause::setFaultsBackloggedTowardServer);
    connect(m_faults, &FaultEngine::towardDeviceBacklogged, m_readingPause,
            &ReadingPause::setFaultsBackloggedTowardDevice);
    // The way back of the loop: a link that reports a backlog makes devicesPaused() true, and the
    // listener stops reading until every reason for that side has gone.
    connect(m_readingPause, &ReadingPause::devicesPausedChanged, m_listener,
            &Listener::setReadingPaused);
    connect(m_readingPause, &ReadingPause::linkPausedChanged, m_link,
            &UpstreamLink::setReadingPaused);

    connect(m_recording, &Recording::failed, this, &RelayCore::reportRecordingFailure);
    connect(m_drainBudget, &DrainBudget::overflowReset, this, guarded(&RelayCore::drainReset));
}

void RelayCore::setConnectionOptions(const ConnectionOptions& options) {
    m_listener->setConnectionOptions(options);
    m_link->setConnectionOptions(options);
}

// Goes to the listener directly, past ReadingPause, so the next devicesPausedChanged replaces what
// was set here.
void RelayCore::pauseDeviceReading(bool paused) {
    m_listener->setReadingPaused(paused);
}

void RelayCore::setFieldValues(const FieldValues& values) {
    m_fields = values;
}

// Unlike a direct call of startService(), this lets no Failure through to the caller; it leaves as
// failed().
void RelayCore::start() {
    runHandler([this] { startService(); });
}

void RelayCore::stop() {
    runHandler([this] { stopService(); });
}

void RelayCore::setFailureOnScreen(bool onScreen) {
    m_failureOnScreen = onScreen;
}

void RelayCore::holdStartsForFailuresInTransit() {
    m_holdForFailuresInTransit = true;
}

// The count is a running total, not an increment: with 3 failures reported and 2 taken, starts
// stay held until 3 is passed here.
void RelayCore::setFailuresTaken(quint64 count) {
    m_failuresTaken = count;
}

void RelayCore::reportFailure(const QString& message) {
    // Counted before the signal, so a receiver that answers at once with setFailuresTaken() finds
    // its failure already in the count.
    ++m_failuresReported;
    emit failed(message);
}

bool RelayCore::failureHoldsStarts() const {
    // Either reason is enough. The counts matter only after holdStartsForFailuresInTransit();
    // otherwise the flag for the screen decides alone.
    return m_failureOnScreen ||
           (m_holdForFailuresInTransit && m_failuresTaken < m_failuresReported);
}

void RelayCore::runHandler(const std::function<void()>& handler) {
    try {
        // Only Failure is caught here; any other exception goes on to the caller.
        handler();
    } catch (const Failure& failure) {
        reportFailure(failure.message());
    }
}

// Its end was reported when the peer ended; what is said now is that what waited for it was
// dropped with a reset, to keep the bound for all such peers.
void RelayCore::drainReset(QObject* owner, const PeerText& peer) {
    // The owner is told apart by its address alone: whatever is not the listener is logged on the
    // cloud side.
    const Pane pane = owner == m_listener ? Pane::Device : Pane::Cloud;
    m_output.appendLine(pane, ErrorLine(peer, SocketErrorCode::NoBufferSpace));
}

void RelayCore::reportRecordingFailure(const QString& message) {
    const QString stopped = QStringLiteral("记录已停止: ") + message;
    m_output.appendLine(Pane::Device, stopped + TimeSuffix());
    m_output.appendLine(Pane::Cloud, stopped + TimeSuffix());
    // Going through reportFailure() makes this count among the failures that can hold starts. The
    // message itself carries no time, unlike the two pane lines.
    reportFailure(stopped);
}
