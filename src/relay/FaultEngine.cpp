#include "relay/FaultEngine.h"

#include "common/Failure.h"
#include "common/Microseconds.h"
#include "common/TimeSuffix.h"
#include "platform/TClientSocket.h"
#include "platform/TCustomWinSocket.h"
#include "platform/TServerSocket.h"
#include "relay/FaultLine.h"
#include "relay/FaultTexts.h"
#include "relay/RelayOutput.h"
#include "relay/TrafficEventParts.h"
#include "settings/FaultSettings.h"

#include <QTimer>
#include <algorithm>
#include <numeric>

struct FaultEngine::Fault {
    int id = 0;
    FaultSpec definition;
    quint64 acted = 0;
    bool inEffect = false;
    // Link down and flapping: in a down phase.
    bool down = false;
    // The end of its duration, or the next phase of a flapping link.
    QTimer* timer = nullptr;
};

struct FaultEngine::Engagement {
    Fault* fault = nullptr;
    ConnectionInfo connection;
    bool acts = false;
    // Cut and reset: the bytes that went on so far; corrupt: the blocks seen so far.
    qint64 went = 0;
    quint64 blocks = 0;
    // Cut and reset after a time.
    QTimer* timer = nullptr;
};

// What the faults acting on one connection and direction do to the block at hand.
struct FaultEngine::Shape {
    qint64 delayUs = 0;
    qint64 rate = 0;
    const FaultSpec* slicer = nullptr;
    bool held = false;
    bool limited = false;

    bool slows() const { return delayUs > 0 || rate > 0 || slicer || held; }
};

namespace {

constexpr qint64 kMicrosecondsPerMillisecond = 1000;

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
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}

bool endsConnections(FaultKind kind) {
    return kind == FaultKind::Cut || kind == FaultKind::Reset;
}

} // namespace

FaultEngine::FaultEngine(TServerSocket& listener, TClientSocket& link, RelayEvents& events,
                         RelayOutput& output, QObject* parent)
    : QObject(parent), m_listener(listener), m_link(link), m_events(events), m_output(output) {
    connect(&m_events, &RelayEvents::connectionOpened, this,
            [this](const ConnectionInfo& connection, qint64) { onConnectionOpened(connection); });
    connect(&m_events, &RelayEvents::connectionEnded, this,
            [this](const ConnectionInfo& connection, EndReason, int, qint64) {
                onConnectionEnded(connection);
            });
}

FaultEngine::~FaultEngine() = default;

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

void FaultEngine::add(const FaultSpec& definition) {
    if (definition.name.isEmpty() || definition.name.contains(QLatin1Char(' ')))
        throw Failure(QStringLiteral("故障名称不能为空, 也不能含空格"));
    if (find(definition.name))
        throw Failure(QStringLiteral("名称 %1 已被使用").arg(definition.name));
    if (m_faults.size() >= kMaxFaults)
        throw Failure(QStringLiteral("最多 %1 个故障").arg(kMaxFaults));
    auto fault = std::make_unique<Fault>();
    fault->id = m_nextId++;
    fault->definition = definition;
    Fault& added = *fault;
    m_faults.push_back(std::move(fault));
    if (definition.enabled)
        enterEffect(added);
    emit changed();
}

void FaultEngine::addLine(const QString& line) {
    QString name;
    for (int number = 1; name.isEmpty() || find(name); ++number)
        name = QStringLiteral("Fault%1").arg(number);
    add(ParseFaultLine(line, name));
}

void FaultEngine::remove(const QString& name) {
    Fault& fault = require(name);
    leaveEffect(fault);
    std::erase_if(m_faults, [&](const std::unique_ptr<Fault>& f) { return f.get() == &fault; });
    emit changed();
}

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
    fault.inEffect = true;
    const FaultSpec& definition = fault.definition;
    if (definition.durationMs > 0) {
        fault.timer = new QTimer(this);
        fault.timer->setSingleShot(true);
        connect(fault.timer, &QTimer::timeout, this, [this, &fault] {
            leaveEffect(fault);
            emit changed();
        });
        fault.timer->start(static_cast<int>(definition.durationMs));
    }
    switch (definition.kind) {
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

void FaultEngine::leaveEffect(Fault& fault) {
    if (!fault.inEffect)
        return;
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

void FaultEngine::engageAll(Fault& fault) {
    for (const TCustomWinSocket* device : m_listener.Connections())
        if (device->Connected())
            engage(fault, ConnectionOf(*device, Leg::Device));
    if (m_link.Active())
        engage(fault, ConnectionOf(*m_link.Socket(), Leg::Server));
}

// The draw is made once, when the fault meets the connection; a cut or reset after a time
// counts from then.
void FaultEngine::engage(Fault& fault, const ConnectionInfo& connection) {
    if (!matches(fault.definition, connection) || m_ends.contains(connection.id))
        return;
    std::vector<Engagement>& engagements = m_engagements[connection.id];
    if (std::any_of(engagements.begin(), engagements.end(),
                    [&](const Engagement& e) { return e.fault == &fault; }))
        return;
    Engagement engagement{&fault, connection, draw(fault.definition.probability)};
    if (engagement.acts) {
        say(fault, FaultStep::Started, QStringLiteral("开始"), &connection);
        if (endsConnections(fault.definition.kind) && fault.definition.afterMs > 0) {
            engagement.timer = new QTimer(this);
            engagement.timer->setSingleShot(true);
            connect(engagement.timer, &QTimer::timeout, this,
                    [this, &fault, connection] { endConnection(fault, connection); });
            engagement.timer->start(static_cast<int>(fault.definition.afterMs));
        }
    }
    engagements.push_back(engagement);
}

void FaultEngine::disengageAll(Fault& fault) {
    for (auto it = m_engagements.begin(); it != m_engagements.end();) {
        std::vector<Engagement>& engagements = it.value();
        for (Engagement& engagement : engagements) {
            if (engagement.fault != &fault)
                continue;
            retire(engagement.timer);
            if (engagement.acts)
                say(fault, FaultStep::Ended, QStringLiteral("结束"), &engagement.connection);
        }
        std::erase_if(engagements, [&](const Engagement& e) { return e.fault == &fault; });
        it = engagements.empty() ? m_engagements.erase(it) : std::next(it);
    }
}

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

void FaultEngine::onConnectionEnded(const ConnectionInfo& connection) {
    if (const auto found = m_engagements.constFind(connection.id);
        found != m_engagements.constEnd()) {
        for (Engagement engagement : found.value())
            retire(engagement.timer);
        m_engagements.erase(found);
    }
    retirePipes(connection);
    m_ends.remove(connection.id);
}

bool FaultEngine::draw(double probability) {
    if (probability >= 1.0)
        return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_draws) < probability;
}

void FaultEngine::passTowardServer(const ConnectionInfo& device, const QByteArray& block,
                                   qint64 readUs, const FaultPipe::Deliver& next) {
    if (m_engagements.isEmpty() && m_pipes.empty()) {
        next(block);
        return;
    }
    // The link's faults act on what leaves the device's, from the moment it left them.
    through(
        device, FaultDirection::TowardServer, block, readUs, [this, next](const QByteArray& bytes) {
            const ConnectionInfo link =
                m_link.Active() ? ConnectionOf(*m_link.Socket(), Leg::Server) : ConnectionInfo{};
            through(link, FaultDirection::TowardServer, bytes, NowMicroseconds(), next);
        });
}

void FaultEngine::passFromLink(const QByteArray& block, qint64 readUs,
                               const FaultPipe::Deliver& next) {
    if (m_engagements.isEmpty() && m_pipes.empty()) {
        next(block);
        return;
    }
    through(ConnectionOf(*m_link.Socket(), Leg::Server), FaultDirection::TowardDevice, block,
            readUs, next);
}

void FaultEngine::passToDevice(const ConnectionInfo& device, const QByteArray& block,
                               const FaultPipe::Deliver& next) {
    if (m_engagements.isEmpty() && m_pipes.empty()) {
        next(block);
        return;
    }
    through(device, FaultDirection::TowardDevice, block, NowMicroseconds(), next);
}

// A block goes straight on unless a fault slows it or blocks before it still wait; then it
// waits in the connection's pipe for that direction, in order.
void FaultEngine::through(const ConnectionInfo& connection, FaultDirection way, QByteArray block,
                          qint64 baseUs, FaultPipe::Deliver next) {
    if (connection.id == 0) {
        next(block);
        return;
    }
    if (m_ends.contains(connection.id))
        return;
    const Shape shape = shapeOf(connection, way, block);
    if (shape.limited)
        next = withinLimits(connection, way, std::move(next));
    const PipeKey key{connection.id, way};
    const auto existing = m_pipes.find(key);
    if (!shape.slows() && (existing == m_pipes.end() || existing->second->empty())) {
        next(block);
        return;
    }
    FaultPipe& pipe = pipeFor(key);
    pipe.setHeld(shape.held);
    pipe.setRate(shape.rate);
    pushPieces(pipe, shape, block, baseUs, next);
}

FaultEngine::Shape FaultEngine::shapeOf(const ConnectionInfo& connection, FaultDirection way,
                                        QByteArray& block) {
    Shape shape;
    const auto found = m_engagements.find(connection.id);
    if (found == m_engagements.end())
        return shape;
    for (Engagement& engagement : found.value()) {
        Fault& fault = *engagement.fault;
        const FaultSpec& definition = fault.definition;
        if (!engagement.acts || !definition.actsToward(way))
            continue;
        switch (definition.kind) {
        case FaultKind::Latency: {
            const qint64 jitter = definition.jitterMs * kMicrosecondsPerMillisecond;
            shape.delayUs += definition.delayMs * kMicrosecondsPerMillisecond +
                             std::uniform_int_distribution<qint64>(-jitter, jitter)(m_shapes);
            ++fault.acted;
            break;
        }
        case FaultKind::Bandwidth: {
            const qint64 rate = definition.rateKBps * 1000;
            shape.rate = shape.rate == 0 ? rate : std::min(shape.rate, rate);
            ++fault.acted;
            break;
        }
        case FaultKind::Slicer:
            shape.slicer = shape.slicer ? shape.slicer : &definition;
            ++fault.acted;
            break;
        case FaultKind::Hold:
            shape.held = true;
            ++fault.acted;
            break;
        case FaultKind::Cut:
        case FaultKind::Reset:
            shape.limited = shape.limited || definition.afterBytes > 0;
            break;
        case FaultKind::Corrupt:
            if (++engagement.blocks % static_cast<quint64>(definition.everyNth) == 0)
                corrupt(fault, connection, block);
            break;
        case FaultKind::LinkDown:
        case FaultKind::RefuseDevices:
            break;
        }
    }
    return shape;
}

// Each chosen byte is inverted, so it surely differs from what was read.
void FaultEngine::corrupt(Fault& fault, const ConnectionInfo& connection, QByteArray& block) {
    const qsizetype count = std::min<qsizetype>(fault.definition.flipBytes, block.size());
    std::vector<qsizetype> offsets(static_cast<std::size_t>(block.size()));
    std::iota(offsets.begin(), offsets.end(), 0);
    std::vector<qsizetype> chosen;
    std::sample(offsets.begin(), offsets.end(), std::back_inserter(chosen), count, m_shapes);
    QStringList where;
    for (const qsizetype offset : chosen) {
        block[offset] = static_cast<char>(~block.at(offset));
        where << QString::number(offset);
    }
    ++fault.acted;
    say(fault, FaultStep::Acted,
        QStringLiteral("改动 %1 字节 (位置 %2), 数据流已损坏")
            .arg(count)
            .arg(where.join(QLatin1Char(','))),
        &connection);
}

// Pieces of a sliced block keep a gap between them; a delay counts from when the block was
// read, and a block never overtakes the one before it, so delays do not add up.
void FaultEngine::pushPieces(FaultPipe& pipe, const Shape& shape, const QByteArray& block,
                             qint64 baseUs, const FaultPipe::Deliver& next) {
    const qint64 dueUs =
        FaultPipe::SteadyMicroseconds() + (baseUs + shape.delayUs - NowMicroseconds());
    if (!shape.slicer) {
        pipe.push({block, dueUs, 0, next});
        return;
    }
    const FaultSpec& slicer = *shape.slicer;
    std::uniform_int_distribution<qint64> size(slicer.sizeBytes - slicer.variationBytes,
                                               slicer.sizeBytes + slicer.variationBytes);
    for (qsizetype offset = 0; offset < block.size();) {
        const qsizetype length = std::min<qsizetype>(size(m_shapes), block.size() - offset);
        pipe.push({block.mid(offset, length), dueUs,
                   offset == 0 ? 0 : slicer.gapMs * kMicrosecondsPerMillisecond, next});
        offset += length;
    }
}

FaultPipe::Deliver FaultEngine::withinLimits(const ConnectionInfo& connection, FaultDirection way,
                                             FaultPipe::Deliver next) {
    return [this, connection, way, next = std::move(next)](const QByteArray& bytes) {
        deliverWithinLimits(connection, way, bytes, next);
    };
}

// A cut or reset by bytes lets exactly its count go on: the block that crosses it is cut
// there, and the connection ends after it.
void FaultEngine::deliverWithinLimits(const ConnectionInfo& connection, FaultDirection way,
                                      const QByteArray& bytes, const FaultPipe::Deliver& next) {
    if (m_ends.contains(connection.id))
        return;
    const auto found = m_engagements.find(connection.id);
    if (found == m_engagements.end()) {
        next(bytes);
        return;
    }
    qint64 allowed = bytes.size();
    Fault* crossing = nullptr;
    for (const Engagement& engagement : found.value()) {
        const FaultSpec& definition = engagement.fault->definition;
        if (engagement.acts && endsConnections(definition.kind) && definition.afterBytes > 0 &&
            definition.actsToward(way) && definition.afterBytes - engagement.went < allowed) {
            allowed = definition.afterBytes - engagement.went;
            crossing = engagement.fault;
        }
    }
    for (Engagement& engagement : found.value())
        if (engagement.acts && endsConnections(engagement.fault->definition.kind) &&
            engagement.fault->definition.actsToward(way))
            engagement.went += allowed;
    if (crossing)
        endConnection(*crossing, connection);
    if (allowed > 0)
        next(bytes.left(allowed));
}

FaultPipe& FaultEngine::pipeFor(const PipeKey& key) {
    FaultPipe*& pipe = m_pipes[key];
    if (!pipe) {
        pipe = new FaultPipe(this);
        connect(pipe, &FaultPipe::backlogChanged, this,
                [this, way = key.second](bool backlogged) { onPipeBacklog(way, backlogged); });
    }
    return *pipe;
}

// A fault that stops acting releases what it held and what it delayed at once.
void FaultEngine::settlePipes() {
    for (const auto& [key, pipe] : m_pipes) {
        const auto found = m_engagements.constFind(key.first);
        bool held = false;
        bool delays = false;
        qint64 rate = 0;
        if (found != m_engagements.constEnd()) {
            for (const Engagement& engagement : found.value()) {
                const FaultSpec& definition = engagement.fault->definition;
                if (!engagement.acts || !definition.actsToward(key.second))
                    continue;
                held = held || definition.kind == FaultKind::Hold;
                delays = delays || definition.kind == FaultKind::Latency ||
                         definition.kind == FaultKind::Slicer;
                if (definition.kind == FaultKind::Bandwidth)
                    rate = rate == 0 ? definition.rateKBps * 1000
                                     : std::min(rate, definition.rateKBps * 1000);
            }
        }
        if (!delays)
            pipe->dropDelays();
        pipe->setRate(rate);
        pipe->setHeld(held);
    }
}

// A device's pipe toward it ends with it. What waits on its way elsewhere (a device's blocks to
// the server, the server's to whichever device gets them) was read before the end and still
// goes on, held no longer; the pipe goes once it has drained.
void FaultEngine::retirePipes(const ConnectionInfo& connection) {
    for (const FaultDirection way : {FaultDirection::TowardServer, FaultDirection::TowardDevice}) {
        const auto found = m_pipes.find({connection.id, way});
        if (found == m_pipes.end())
            continue;
        FaultPipe* pipe = found->second;
        m_pipes.erase(found);
        if (connection.leg == Leg::Device && way == FaultDirection::TowardDevice)
            pipe->clear();
        if (pipe->empty()) {
            pipe->disconnect(this);
            pipe->deleteLater();
            continue;
        }
        connect(pipe, &FaultPipe::drained, pipe, &QObject::deleteLater);
        pipe->setHeld(false);
    }
}

void FaultEngine::onPipeBacklog(FaultDirection way, bool backlogged) {
    int& count =
        way == FaultDirection::TowardServer ? m_backloggedTowardServer : m_backloggedTowardDevice;
    const int before = count;
    count += backlogged ? 1 : -1;
    if ((before == 0) == (count == 0))
        return;
    if (way == FaultDirection::TowardServer)
        emit towardServerBacklogged(count > 0);
    else
        emit towardDeviceBacklogged(count > 0);
}

// The end runs as an event of its own, after the handler at hand: its lines follow the
// fault's. Nothing more goes on to the connection meanwhile.
void FaultEngine::endConnection(Fault& fault, const ConnectionInfo& connection) {
    if (m_ends.contains(connection.id))
        return;
    const bool reset = fault.definition.kind == FaultKind::Reset;
    m_ends.insert(connection.id, reset ? EndReason::ResetByFault : EndReason::CutByFault);
    ++fault.acted;
    say(fault, FaultStep::Acted, reset ? QStringLiteral("复位连接") : QStringLiteral("关闭连接"),
        &connection);
    QTimer::singleShot(0, this, [this, connection, reset] {
        if (TCustomWinSocket* socket = socketOf(connection))
            socket->EndHere(reset);
    });
}

TCustomWinSocket* FaultEngine::socketOf(const ConnectionInfo& connection) const {
    if (connection.leg == Leg::Server)
        return m_link.Socket()->ConnectionId() == connection.id && m_link.Active() ? m_link.Socket()
                                                                                   : nullptr;
    for (TCustomWinSocket* device : m_listener.Connections())
        if (device->ConnectionId() == connection.id)
            return device;
    return nullptr;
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
    if (m_link.Active()) {
        endConnection(fault, ConnectionOf(*m_link.Socket(), Leg::Server));
        return;
    }
    QTimer::singleShot(0, this, [this] {
        if (linkHeldDown() && m_link.Connecting())
            m_link.Close();
    });
}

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
    fault.timer->disconnect(this);
    connect(fault.timer, &QTimer::timeout, this, [this, &fault, phase] { (this->*phase)(fault); });
    fault.timer->start(static_cast<int>(afterMs));
}

bool FaultEngine::linkHeldDown() const {
    return std::any_of(m_faults.begin(), m_faults.end(),
                       [](const auto& fault) { return fault->inEffect && fault->down; });
}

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

void FaultEngine::startRefusing(Fault& fault) {
    say(fault, FaultStep::Started, QStringLiteral("开始"), nullptr);
    if (fault.definition.refuseMode == RefuseMode::Refuse)
        m_listener.StopListening();
}

// The listener opens again on its port once no fault refuses devices any longer.
void FaultEngine::stopRefusing() {
    if (refusingDevices() || m_listener.Active())
        return;
    IgnoreFailures([this] { m_listener.Open(); });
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

void FaultEngine::say(const Fault& fault, FaultStep step, const QString& what,
                      const ConnectionInfo* connection) {
    const PeerText* peer = connection ? &connection->remote : nullptr;
    m_output.appendLine(paneOf(fault.definition), FaultPaneLine(fault.definition, what, peer));
    FaultEvent event{fault.definition.name, fault.definition.kind, step,
                     connection ? *connection : ConnectionInfo{},
                     FaultDescription(fault.definition) + QStringLiteral(": ") + what};
    emit m_events.faultActed(event, NowMicroseconds());
}
