#include "relay/FaultShaping.h"

#include "common/Microseconds.h"

#include <algorithm>

namespace {

constexpr qint64 kMicrosecondsPerMillisecond = 1000;

} // namespace

FaultShaping::FaultShaping(std::mt19937_64& shapes, QObject* parent)
    : QObject(parent), m_shapes(shapes) {}

FaultShaping::~FaultShaping() = default;

void FaultShaping::pass(quint64 connectionId, FaultDirection way, const FaultShape& shape,
                        const QByteArray& block, qint64 baseUs, const FaultPipe::Deliver& next) {
    const PipeKey key{connectionId, way};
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

// Pieces of a sliced block keep a gap between them; a delay counts from when the block was
// read, and a block never overtakes the one before it, so delays do not add up.
void FaultShaping::pushPieces(FaultPipe& pipe, const FaultShape& shape, const QByteArray& block,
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

FaultPipe& FaultShaping::pipeFor(const PipeKey& key) {
    FaultPipe*& pipe = m_pipes[key];
    if (!pipe) {
        pipe = new FaultPipe(this);
        connect(pipe, &FaultPipe::backlogChanged, this,
                [this, way = key.second](bool backlogged) { onPipeBacklog(way, backlogged); });
    }
    return *pipe;
}

// A fault that stops acting releases what it held and what it delayed at once.
void FaultShaping::settle(
    const std::function<PipeSetting(quint64 connectionId, FaultDirection way)>& settingOf) {
    for (const auto& [key, pipe] : m_pipes) {
        const PipeSetting setting = settingOf(key.first, key.second);
        if (!setting.delays)
            pipe->dropDelays();
        pipe->setRate(setting.rate);
        pipe->setHeld(setting.held);
    }
}

// A device's pipe toward it ends with it. What waits on its way elsewhere (a device's blocks to
// the server, the server's to whichever device gets them) was read before the end and still
// goes on, held no longer; the pipe goes once it has drained.
void FaultShaping::retire(const ConnectionInfo& connection) {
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

void FaultShaping::onPipeBacklog(FaultDirection way, bool backlogged) {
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
