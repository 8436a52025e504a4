/*
 * Runs relayed blocks through the faults engaged on the device's connection and on the link's, in
 * both directions. Toward the server a block takes passTowardServer(), then passToLink() as that
 * step's delivery; toward the device it takes passFromLink() and, in a separate call,
 * passToDevice(). These four meet in through(), where shapeOf() gathers the acting faults into one
 * FaultShape and m_shaping passes the block on. Byte limits are counted at delivery, not at entry.
 * Engagements are looked up by connection id, and a connection found in m_ends takes no more
 * blocks.
 */
#include "relay/FaultEngine.h"

#include "common/Microseconds.h"
#include "relay/FaultActs.h"
#include "relay/FaultEngineParts.h"
#include "relay/FaultShaping.h"

#include <algorithm>
#include <numeric>

// The faults on the relay's path: the shape a block takes from the faults that engaged its
// connection, and the limits of cut and reset by bytes.

namespace {

constexpr qint64 kMicrosecondsPerMillisecond = 1000;

} // namespace

// Without an engaged fault, a block waiting in a pipe or a connection a fault is ending, nothing
// is to be done.
bool FaultEngine::passesUntouched() const {
    // An empty m_engagements is not enough: blocks may still wait in a pipe after their faults are
    // gone, and a new block sent straight on would overtake them.
    return m_engagements.isEmpty() && m_shaping->idle() && m_ends.isEmpty();
}

void FaultEngine::passTowardServer(const ConnectionInfo& device, const QByteArray& block,
                                   qint64 readUs, const FaultPipe::Deliver& next) {
    if (passesUntouched()) {
        next(block);
        return;
    }
    // The link's faults act on what leaves the device's, from the moment it left them.
    through(device, FaultDirection::TowardServer, block, readUs,
            [this, next](const QByteArray& bytes) { passToLink(bytes, next); });
}

void FaultEngine::passToLink(const QByteArray& block, const FaultPipe::Deliver& next) {
    if (passesUntouched()) {
        next(block);
        return;
    }
    // Without a link an empty ConnectionInfo stands in; through() hands a block with connection id
    // 0 straight on.
    const ConnectionInfo link = m_acts.linkConnection().value_or(ConnectionInfo{});
    // The time base is now, not the time of reading, so the link's delay adds to the one the
    // device's pipe already caused.
    through(link, FaultDirection::TowardServer, block, NowMicroseconds(), next);
}

void FaultEngine::passFromLink(const ConnectionInfo& link, const QByteArray& block, qint64 readUs,
                               const FaultPipe::Deliver& next) {
    if (passesUntouched()) {
        next(block);
        return;
    }
    through(link, FaultDirection::TowardDevice, block, readUs, next);
}

void FaultEngine::passToDevice(const ConnectionInfo& device, const QByteArray& block,
                               const FaultPipe::Deliver& next) {
    if (passesUntouched()) {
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
    // The block is dropped here: next is not called for a connection that is ending.
    if (m_ends.contains(connection.id))
        return;
    // Must run before the block is passed on, because a corrupting fault changes the bytes in
    // place; block is this call's own copy.
    const FaultShape shape = shapeOf(connection, way, block);
    // Wrapping next moves the byte count to the moment of delivery, so bytes still waiting in a
    // pipe do not count toward a limit.
    if (shape.limited)
        next = withinLimits(connection, way, std::move(next));
    m_shaping->pass(connection.id, way, shape, block, baseUs, next);
}

FaultShape FaultEngine::shapeOf(const ConnectionInfo& connection, FaultDirection way,
                                QByteArray& block) {
    FaultShape shape;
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
            // Delays of several latency faults add up. With delayMs 200 and jitterMs 50 one block
            // gets between 150000 and 250000 microseconds, both ends included, drawn anew for each
            // block.
            shape.delayUs += definition.delayMs * kMicrosecondsPerMillisecond +
                             std::uniform_int_distribution<qint64>(-jitter, jitter)(m_shapes);
            ++fault.acted;
            break;
        }
        case FaultKind::Bandwidth: {
            const qint64 rate = definition.rateKBps * 1000;
            // The slowest fault wins, and 0 means that no rate is set yet: rates of 50 and 20 KB
            // give 20000 bytes per second.
            shape.rate = shape.rate == 0 ? rate : std::min(shape.rate, rate);
            ++fault.acted;
            break;
        }
        case FaultKind::Slicer:
            // The first acting slicer in the connection's list decides the slicing. The shape
            // points at the fault's own definition, so it holds no copy of it.
            shape.slicer = shape.slicer ? shape.slicer : &definition;
            ++fault.acted;
            break;
        case FaultKind::Hold:
            shape.held = true;
            ++fault.acted;
            break;
        case FaultKind::Cut:
        case FaultKind::Reset:
            // Only marks that a limit applies; deliverWithinLimits() does the counting and ends
            // the connection. With afterBytes 0 no limit is set here.
            shape.limited = shape.limited || definition.afterBytes > 0;
            break;
        case FaultKind::Corrupt:
            // Counted per engagement, and only for blocks in a direction the fault acts on: with
            // everyNth 3, blocks 3, 6 and 9 are changed. everyNth must not be 0, as it is the
            // divisor.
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
    // A block shorter than flipBytes has all its bytes changed.
    const qsizetype count = std::min<qsizetype>(fault.definition.flipBytes, block.size());
    std::vector<qsizetype> offsets(static_cast<std::size_t>(block.size()));
    std::iota(offsets.begin(), offsets.end(), 0);
    std::vector<qsizetype> chosen;
    // Sampling takes each offset at most once, which matters because a byte inverted twice would
    // be back at its old value. The offsets come out ascending, so the message lists them in
    // order.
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

FaultPipe::Deliver FaultEngine::withinLimits(const ConnectionInfo& connection, FaultDirection way,
                                             FaultPipe::Deliver next) {
    // The connection and next are captured by value, because the pipe may call this after
    // through() has returned.
    return [this, connection, way, next = std::move(next)](const QByteArray& bytes) {
        deliverWithinLimits(connection, way, bytes, next);
    };
}

// A cut or reset by bytes lets exactly its count go on: the block that crosses it is cut
// there, and the connection ends after it.
void FaultEngine::deliverWithinLimits(const ConnectionInfo& connection, FaultDirection way,
                                      const QByteArray& bytes, const FaultPipe::Deliver& next) {
    // Checked again at delivery, since the connection may have begun to end while the block
    // waited.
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
        // Finds the fault with the fewest bytes left. With afterBytes 1000 and 900 gone, a block
        // of 300 is allowed 100. A block that exactly reaches the limit does not cross it; the
        // next one with any bytes does, and is allowed 0.
        if (engagement.acts && EndsConnections(definition.kind) && definition.afterBytes > 0 &&
            definition.actsToward(way) && definition.afterBytes - engagement.went < allowed) {
            allowed = definition.afterBytes - engagement.went;
            crossing = engagement.fault;
        }
    }
    // Runs after the smallest allowance is known, so that each cut or reset acting this way counts
    // the bytes let through, not the size of the block.
    for (Engagement& engagement : found.value())
        if (engagement.acts && EndsConnections(engagement.fault->definition.kind) &&
            engagement.fault->definition.actsToward(way))
            engagement.went += allowed;
    if (crossing)
        endConnection(*crossing, connection);
    // When the limit was already used up, nothing is left to hand on, and next gets no empty
    // block.
    if (allowed > 0)
        next(bytes.left(allowed));
}

// A fault that stops acting releases what it held and what it delayed at once.
void FaultEngine::settlePipes() {
    m_shaping->settle([this](quint64 connectionId, FaultDirection way) {
        return pipeSettingOf(connectionId, way);
    });
}

// Works out a pipe's state from the engagements as they stand now. Unlike shapeOf() it draws no
// jitter and moves no counter, so it may be asked any number of times. Without engagements the
// default setting is returned.
PipeSetting FaultEngine::pipeSettingOf(quint64 connectionId, FaultDirection way) const {
    PipeSetting setting;
    const auto found = m_engagements.constFind(connectionId);
    if (found == m_engagements.constEnd())
        return setting;
    for (const Engagement& engagement : found.value()) {
        const FaultSpec& definition = engagement.fault->definition;
        if (!engagement.acts || !definition.actsToward(way))
            continue;
        setting.held = setting.held || definition.kind == FaultKind::Hold;
        setting.delays = setting.delays || definition.kind == FaultKind::Latency ||
                         definition.kind == FaultKind::Slicer;
        // The same rule as in shapeOf(), the slowest rate wins; the two must stay alike, or
        // waiting blocks and new ones would follow different rates.
        if (definition.kind == FaultKind::Bandwidth)
            setting.rate = setting.rate == 0 ? definition.rateKBps * 1000
                                             : std::min(setting.rate, definition.rateKBps * 1000);
    }
    return setting;
}
