/*
 * Keeps the list of relay faults and moves them in and out of effect as they are loaded, added,
 * removed, toggled or timed out. enterEffect and leaveEffect branch on the kind: a link-down fault
 * drives the link, a refusing fault drives the listener, and the others are engaged with
 * connections one by one. Connection events from the relay feed the same path, so a fault meets
 * connections open when it starts as well as later ones. Orders go out through FaultActs, while
 * say reports to a pane and as an event. Engagements and timers point at the fault they serve, so
 * leaveEffect must run before a fault is destroyed.
 */
#include "relay/FaultEngine.h"

#include "common/Failure.h"
#include "common/Microseconds.h"
#include "common/TimeSuffix.h"
#include "fault/FaultLine.h"
#include "fault/FaultTexts.h"
#include "relay/FaultActs.h"
#include "relay/FaultEngineParts.h"
#include "relay/FaultShaping.h"
#include "relay/RelayEvents.h"
#include "relay/RelayOutput.h"
#include "settings/FaultSettings.h"

#include <QTimer>
#include <algorithm>

namespace {

// The link scope takes the server leg alone and the device scopes the device leg alone. For one
// device, a non-zero connection id decides by itself and the address is not looked at. Otherwise
// the address must be equal, and port 0 stands for any port: with port 0 connections from ports
// 50001 and 50002 of that address both match, with port 50001 only the first does.
bool matches(const FaultSpec& fault, const ConnectionInfo& connection) {
    switch (fault.scope) {
    case FaultScope::Link:
        return connection.leg == Leg::Server;
    case FaultScope::AllDevices:
        return connection.leg == Leg::Device;
    case FaultScope::OneDevice:
        if (connection.leg != Leg::Device)
            return false;
        if (fault.device.connectionId != 0)
            return connection.id == fault.device.connectionId;
        return connection.remote.address == fault.device.address &&
               (fault.device.port == 0 || connection.remote.port == fault.device.port);
    }
    return false;
}

Pane paneOf(const FaultSpec& fault) {
    return fault.scope == FaultScope::Link ? Pane::Cloud : Pane::Device;
}

// A timer may be the one whose timeout is being served.
void retire(QTimer*& timer) {
    if (!timer)
        return;
    // Stopped first, because deleteLater leaves the timer alive until control returns to the event
    // loop, and it could otherwise still fire.
    timer->stop();
    timer->deleteLater();
    // The pointer is taken by reference, so the owner's own field becomes null; nextPhase tests
    // that field to decide whether it needs a new timer.
    timer = nullptr;
}

} // namespace

// The shaping object keeps a reference to m_shapes rather than a copy, so seeding m_shapes in load
// also restarts the piece sizes it draws. Its backlog signals are passed on unchanged as the
// engine's own.
FaultEngine::FaultEngine(FaultActs& acts, RelayEvents& events, RelayOutput& output, QObject* parent)
    : QObject(parent), m_acts(acts), m_events(events), m_output(output),
      m_shaping(new FaultShaping(m_shapes, this)) {
    connect(m_shaping, &FaultShaping::towardServerBacklogged, this,
            &FaultEngine::towardServerBacklogged);
    connect(m_shaping, &FaultShaping::towardDeviceBacklogged, this,
            &FaultEngine::towardDeviceBacklogged);
    connect(&m_events, &RelayEvents::connectionOpened, this,
            [this](const ConnectionInfo& connection, qint64) { onConnectionOpened(connection); });
    connect(&m_events, &RelayEvents::connectionEnded, this,
            [this](const ConnectionInfo& connection, EndReason, int, qint64) {
                onConnectionEnded(connection);
            });
}

// Defined here, where Fault is a complete type; the header only declares it, and destroying the
// list of unique_ptr needs the full definition.
FaultEngine::~FaultEngine() = default;

// The old faults leave first, then both generators are seeded, and only then are the new faults
// added: adding an enabled fault may draw at once for connections already open, and those draws
// must come from the new seed. The second generator gets the seed plus one so that the two do not
// run through the same sequence.
void FaultEngine::load(const FaultSettings& settings) {
    removeAll();
    m_seed = settings.seed;
    m_draws.seed(m_seed);
    m_shapes.seed(m_seed + 1);
    for (const QString& problem : settings.problems) {
        const QString line = QStringLiteral("--故障设置有误 ") + problem + TimeSuffix();
        m_output.appendLine(Pane::Device, line);
        m_output.appendLine(Pane::Cloud, line);
    }
    for (const FaultSpec& fault : settings.faults)
        add(fault);
}

// Both checks come before any change, so a refused fault leaves the list and the id counter as
// they were.
void FaultEngine::add(const FaultSpec& definition) {
    requireFreeName(definition, nullptr);
    if (m_faults.size() >= kMaxFaults)
        throw Failure(QStringLiteral("最多 %1 个故障").arg(kMaxFaults));
    auto fault = std::make_unique<Fault>();
    fault->id = m_nextId++;
    fault->definition = definition;
    // The reference stays good after the move, since only the pointer moves into the list. For the
    // same reason faults keep their addresses when the vector grows, which the engagements and
    // timer callbacks rely on.
    Fault& added = *fault;
    m_faults.push_back(std::move(fault));
    if (definition.enabled)
        enterEffect(added);
    emit changed();
}

// With Fault1 and Fault2 taken, the loop tries 1, 2 and 3 and stops at Fault3. The name is only a
// default handed to the parser; add checks whichever name comes back.
void FaultEngine::addLine(const QString& line) {
    QString name;
    for (int number = 1; name.isEmpty() || find(name); ++number)
        name = QStringLiteral("Fault%1").arg(number);
    add(ParseFaultLine(line, name));
}

void FaultEngine::remove(const QString& name) {
    Fault& fault = require(name);
    // Must come before the erase: it retires the timers and drops the engagements that still refer
    // to this fault.
    leaveEffect(fault);
    std::erase_if(m_faults, [&](const std::unique_ptr<Fault>& f) { return f.get() == &fault; });
    emit changed();
}

// Compares with the enabled flag, not with being in effect. A fault whose duration has run out is
// still enabled, so enabling it again does nothing; it has to be disabled first to start anew.
void FaultEngine::setEnabled(const QString& name, bool enabled) {
    Fault& fault = require(name);
    if (fault.definition.enabled == enabled)
        return;
    fault.definition.enabled = enabled;
    if (enabled)
        enterEffect(fault);
    else
        leaveEffect(fault);
    emit changed();
}

QList<FaultStatus> FaultEngine::faults() const {
    QList<FaultStatus> statuses;
    for (const std::unique_ptr<Fault>& fault : m_faults)
        statuses.append({fault->definition, fault->acted, fault->inEffect});
    return statuses;
}

// Counts faults in effect, which leaves out those that are enabled but whose duration has passed.
int FaultEngine::activeCount() const {
    return static_cast<int>(std::count_if(m_faults.begin(), m_faults.end(),
                                          [](const auto& fault) { return fault->inEffect; }));
}

FaultEngine::Fault* FaultEngine::find(const QString& name) const {
    const auto found = std::find_if(m_faults.begin(), m_faults.end(), [&](const auto& fault) {
        return fault->definition.name == name;
    });
    return found == m_faults.end() ? nullptr : found->get();
}

// The fault given as renamed may hold the name already, which lets a replacement keep its own
// name; add passes null, so there any holder is a conflict.
void FaultEngine::requireFreeName(const FaultSpec& definition, const Fault* renamed) const {
    if (definition.name.isEmpty() || definition.name.contains(QLatin1Char(' ')))
        throw Failure(QStringLiteral("故障名称不能为空, 也不能含空格"));
    if (const Fault* holder = find(definition.name); holder && holder != renamed)
        throw Failure(QStringLiteral("名称 %1 已被使用").arg(definition.name));
}

FaultEngine::Fault& FaultEngine::require(const QString& name) const {
    Fault* fault = find(name);
    if (!fault)
        throw Failure(QStringLiteral("没有名为 %1 的故障").arg(name));
    return *fault;
}

void FaultEngine::removeAll() {
    while (!m_faults.empty()) {
        leaveEffect(*m_faults.back());
        m_faults.pop_back();
    }
    emit changed();
}

// A fault with a duration stops acting once it has passed; a flapping link goes down first.
void FaultEngine::enterEffect(Fault& fault) {
    // Set before anything else, because linkHeldDown and refusingDevices count only faults in
    // effect, and listeners to the signals sent below may ask them.
    fault.inEffect = true;
    armDuration(fault);
    switch (fault.definition.kind) {
    case FaultKind::LinkDown:
        say(fault, FaultStep::Started, QStringLiteral("开始"), nullptr);
        takeLinkDown(fault);
        return;
    case FaultKind::RefuseDevices:
        startRefusing(fault);
        return;
    default:
        engageAll(fault);
        settlePipes();
    }
}

// The duration counts from now; a fault without one acts until it is removed.
void FaultEngine::armDuration(Fault& fault) {
    retire(fault.timer);
    if (fault.definition.durationMs <= 0)
        return;
    fault.timer = new QTimer(this);
    fault.timer->setSingleShot(true);
    // Capturing the fault by reference holds because leaveEffect retires this timer before the
    // fault goes. The signal is sent here since leaveEffect sends none itself.
    connect(fault.timer, &QTimer::timeout, this, [this, &fault] {
        leaveEffect(fault);
        emit changed();
    });
    fault.timer->start(static_cast<int>(fault.definition.durationMs));
}

void FaultEngine::leaveEffect(Fault& fault) {
    // A second call does nothing, so disabling or removing a fault that has already run out says
    // no second end line.
    if (!fault.inEffect)
        return;
    // Cleared before the switch: stopRefusing asks whether any fault still refuses devices, and
    // this one would otherwise count itself and keep the listener closed.
    fault.inEffect = false;
    retire(fault.timer);
    switch (fault.definition.kind) {
    case FaultKind::LinkDown:
        fault.down = false;
        say(fault, FaultStep::Ended, QStringLiteral("结束"), nullptr);
        return;
    case FaultKind::RefuseDevices:
        say(fault, FaultStep::Ended, QStringLiteral("结束"), nullptr);
        stopRefusing();
        return;
    default:
        disengageAll(fault);
        settlePipes();
    }
}

// Offers every open connection, devices first and then the link; engage drops those that do not
// match or are already engaged.
void FaultEngine::engageAll(Fault& fault) {
    for (const ConnectionInfo& device : m_acts.connectedDevices())
        engage(fault, device);
    if (const std::optional<ConnectionInfo> link = m_acts.linkConnection())
        engage(fault, *link);
}

// The draw is made once, when the fault meets the connection; a cut or reset after a time
// counts from then.
void FaultEngine::engage(Fault& fault, const ConnectionInfo& connection) {
    // A connection already being ended by a fault takes no new engagement, since its end is only
    // waiting for the event loop.
    if (!matches(fault.definition, connection) || m_ends.contains(connection.id))
        return;
    std::vector<Engagement>& engagements = m_engagements[connection.id];
    // Keeps a connection to one draw per fault. When rematch offers all connections again, those
    // already engaged keep their first result, including a result of not acting.
    if (std::any_of(engagements.begin(), engagements.end(),
                    [&](const Engagement& e) { return e.fault == &fault; }))
        return;
    Engagement engagement{&fault, connection, draw(fault.definition.probability)};
    if (engagement.acts)
        say(fault, FaultStep::Started, QStringLiteral("开始"), &connection);
    // Armed before the copy goes into the vector, so that the stored engagement carries the timer
    // pointer and can retire it later.
    armEnd(engagement);
    engagements.push_back(engagement);
}

// A cut or reset after a time counts from now.
void FaultEngine::armEnd(Engagement& engagement) {
    retire(engagement.timer);
    Fault& fault = *engagement.fault;
    if (!engagement.acts || !EndsConnections(fault.definition.kind) ||
        fault.definition.afterMs <= 0)
        return;
    engagement.timer = new QTimer(this);
    engagement.timer->setSingleShot(true);
    // The connection is captured by value, because the engagement itself may move when its vector
    // grows or shrinks.
    connect(
        engagement.timer, &QTimer::timeout, this,
        [this, &fault, connection = engagement.connection] { endConnection(fault, connection); });
    engagement.timer->start(static_cast<int>(fault.definition.afterMs));
}

void FaultEngine::disengageAll(Fault& fault) {
    disengage(fault, [](const Engagement&) { return true; });
}

// Connections the fault no longer matches leave it, those it matches now meet it; the others
// keep their draws and what the fault holds for them.
void FaultEngine::rematch(Fault& fault) {
    disengage(fault, [&](const Engagement& engagement) {
        return !matches(fault.definition, engagement.connection);
    });
    engageAll(fault);
}

// Works in two passes per connection: the first retires timers and says the end lines while the
// records still exist, the second erases them. Engagements that drew not to act leave silently, as
// they also said nothing on starting. Connections left with no engagement are dropped from the
// hash.
void FaultEngine::disengage(Fault& fault, const std::function<bool(const Engagement&)>& leaves) {
    const auto leaving = [&](const Engagement& e) { return e.fault == &fault && leaves(e); };
    for (auto it = m_engagements.begin(); it != m_engagements.end();) {
        std::vector<Engagement>& engagements = it.value();
        for (Engagement& engagement : engagements) {
            if (!leaving(engagement))
                continue;
            retire(engagement.timer);
            if (engagement.acts)
                say(fault, FaultStep::Ended, QStringLiteral("结束"), &engagement.connection);
        }
        std::erase_if(engagements, leaving);
        it = engagements.empty() ? m_engagements.erase(it) : std::next(it);
    }
}

// Restarts only the timers; the draws stay, and armEnd leaves engagements that do not act without
// one.
void FaultEngine::rearmEnds(Fault& fault) {
    for (std::vector<Engagement>& engagements : m_engagements)
        for (Engagement& engagement : engagements)
            if (engagement.fault == &fault)
                armEnd(engagement);
}

// The order of the checks matters: a link held down, or a device met by an accept-and-close fault,
// is ended and returns before the traffic faults see it, so it uses up no draws. The others meet
// the faults in list order, which keeps the draws repeatable for the same seed and the same course
// of events.
void FaultEngine::onConnectionOpened(const ConnectionInfo& connection) {
    if (connection.leg == Leg::Server && linkHeldDown()) {
        const auto holder = std::find_if(m_faults.begin(), m_faults.end(),
                                         [](const auto& fault) { return fault->down; });
        endConnection(**holder, connection);
        return;
    }
    if (connection.leg == Leg::Device) {
        for (const std::unique_ptr<Fault>& fault : m_faults) {
            if (fault->inEffect && fault->definition.kind == FaultKind::RefuseDevices &&
                fault->definition.refuseMode == RefuseMode::AcceptAndClose) {
                endConnection(*fault, connection);
                return;
            }
        }
    }
    for (const std::unique_ptr<Fault>& fault : m_faults)
        if (fault->inEffect && fault->definition.actsOnTraffic())
            engage(*fault, connection);
}

// Forgets all that is kept under this id. The end reason goes as well, so endReasonOf has an
// answer only from endConnection until this point.
void FaultEngine::onConnectionEnded(const ConnectionInfo& connection) {
    if (const auto found = m_engagements.constFind(connection.id);
        found != m_engagements.constEnd()) {
        for (Engagement engagement : found.value())
            retire(engagement.timer);
        m_engagements.erase(found);
    }
    m_shaping->retire(connection);
    m_ends.remove(connection.id);
}

bool FaultEngine::draw(double probability) {
    // A certain fault takes no number from the generator, so adding one does not shift the draws
    // of the others.
    if (probability >= 1.0)
        return true;
    // The number lies in [0, 1) and the comparison is strict: with probability 0.25 a draw of 0.1
    // acts and one of 0.25 does not, and with 0 nothing acts.
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_draws) < probability;
}

// The end runs as an event of its own, after the handler at hand: its lines follow the
// fault's. Nothing more goes on to the connection meanwhile.
void FaultEngine::endConnection(Fault& fault, const ConnectionInfo& connection) {
    // The first fault to end a connection wins: a cut and a reset falling due together count,
    // speak and act once.
    if (m_ends.contains(connection.id))
        return;
    const bool reset = fault.definition.kind == FaultKind::Reset;
    m_ends.insert(connection.id, reset ? EndReason::ResetByFault : EndReason::CutByFault);
    ++fault.acted;
    say(fault, FaultStep::Acted, reset ? QStringLiteral("复位连接") : QStringLiteral("关闭连接"),
        &connection);
    // Captures copies and not the fault, which may be removed before the event loop gets here.
    QTimer::singleShot(0, this,
                       [this, connection, reset] { m_acts.endConnection(connection, reset); });
}

// Down, the link is closed and stays closed; a flapping link comes up after its up time and
// goes down again after its down time, until the fault is removed.
void FaultEngine::takeLinkDown(Fault& fault) {
    fault.down = true;
    ++fault.acted;
    if (fault.definition.flaps()) {
        say(fault, FaultStep::Acted, QStringLiteral("断开"), nullptr);
        nextPhase(fault, fault.definition.downMs, &FaultEngine::bringLinkUp);
    }
    emit changed();
    if (const std::optional<ConnectionInfo> link = m_acts.linkConnection()) {
        endConnection(fault, *link);
        return;
    }
    // With no link open there may still be an attempt under way. The state is asked again when
    // this runs, since the fault may have been lifted in between.
    QTimer::singleShot(0, this, [this] {
        if (linkHeldDown())
            m_acts.dropLinkAttempt();
    });
}

// Lifts only this fault's hold; if another link-down fault is in its down phase, linkHeldDown
// stays true.
void FaultEngine::bringLinkUp(Fault& fault) {
    fault.down = false;
    say(fault, FaultStep::Acted, QStringLiteral("恢复"), nullptr);
    nextPhase(fault, fault.definition.upMs, &FaultEngine::takeLinkDown);
    emit changed();
}

// One timer per flapping fault serves every phase: the phase that ends may not delete it.
void FaultEngine::nextPhase(Fault& fault, qint64 afterMs, void (FaultEngine::*phase)(Fault&)) {
    if (!fault.timer) {
        fault.timer = new QTimer(this);
        fault.timer->setSingleShot(true);
    }
    // Drops the previous phase's connection; otherwise one timeout would run both phases. With
    // downMs 2000 and upMs 5000 the link goes down at 0 s, up at 2 s, down at 7 s and up at 9 s.
    fault.timer->disconnect(this);
    connect(fault.timer, &QTimer::timeout, this, [this, &fault, phase] { (this->*phase)(fault); });
    fault.timer->start(static_cast<int>(afterMs));
}

bool FaultEngine::linkHeldDown() const {
    return std::any_of(m_faults.begin(), m_faults.end(),
                       [](const auto& fault) { return fault->inEffect && fault->down; });
}

// The first fault in the list that holds the link down speaks for all of them. With no bytes
// dropped the line leaves out the amount and no drop event is sent.
void FaultEngine::refuseLinkAttempt(qsizetype droppedBytes) {
    const auto holder = std::find_if(m_faults.begin(), m_faults.end(), [](const auto& fault) {
        return fault->inEffect && fault->down;
    });
    if (holder == m_faults.end())
        return;
    say(**holder, FaultStep::Acted,
        droppedBytes > 0 ? QStringLiteral("上行连接被故障断开, 丢弃 %1 字节").arg(droppedBytes)
                         : QStringLiteral("上行连接被故障断开"),
        nullptr);
    if (droppedBytes > 0)
        emit m_events.heldBlocksDropped(1, droppedBytes, NowMicroseconds());
}

// Only the refusing mode closes the listener. In accept-and-close mode it stays open, and
// onConnectionOpened ends each device as it arrives.
void FaultEngine::startRefusing(Fault& fault) {
    say(fault, FaultStep::Started, QStringLiteral("开始"), nullptr);
    if (fault.definition.refuseMode == RefuseMode::Refuse)
        m_acts.stopListening();
}

// The listener opens again on its port once no fault refuses devices any longer.
void FaultEngine::stopRefusing() {
    // With two refusing faults in effect, the end of the first leaves the listener closed and the
    // end of the second opens it.
    if (!refusingDevices())
        m_acts.resumeListening();
}

bool FaultEngine::refusingDevices() const {
    return std::any_of(m_faults.begin(), m_faults.end(), [](const auto& fault) {
        return fault->inEffect && fault->definition.kind == FaultKind::RefuseDevices &&
               fault->definition.refuseMode == RefuseMode::Refuse;
    });
}

std::optional<EndReason> FaultEngine::endReasonOf(quint64 connectionId) const {
    const auto found = m_ends.constFind(connectionId);
    return found == m_ends.constEnd() ? std::nullopt : std::optional<EndReason>(found.value());
}

// The fault's scope picks the pane, not the connection. A null connection means the line concerns
// the fault as a whole: the pane line then gets no peer, and the event carries an empty
// ConnectionInfo.
void FaultEngine::say(const Fault& fault, FaultStep step, const QString& what,
                      const ConnectionInfo* connection) {
    const PeerText* peer = connection ? &connection->remote : nullptr;
    m_output.appendLine(paneOf(fault.definition), FaultPaneLine(fault.definition, what, peer));
    FaultEvent event{fault.definition.name, fault.definition.kind, step,
                     connection ? *connection : ConnectionInfo{},
                     FaultDescription(fault.definition) + QStringLiteral(": ") + what};
    emit m_events.faultActed(event, NowMicroseconds());
}
