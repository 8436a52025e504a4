#pragma once

#include "common/TrafficParts.h"
#include "fault/FaultPipe.h"
#include "fault/FaultSpec.h"

#include <QObject>
#include <functional>
#include <map>
#include <random>

// What the faults acting on one connection and direction do to the block at hand.
struct FaultShape {
    qint64 delayUs = 0;
    qint64 rate = 0;
    const FaultSpec* slicer = nullptr;
    bool held = false;
    bool limited = false;

    bool slows() const { return delayUs > 0 || rate > 0 || slicer || held; }
};

// What the faults acting on a connection's direction make of its pipe now.
struct PipeSetting {
    bool held = false;
    bool delays = false;
    qint64 rate = 0;
};

// The pipes in which blocks that faults slow down wait, one per connection and direction. A
// block goes straight on unless its shape slows it or blocks before it still wait there; then it
// waits its turn, in order. What waits in the pipes of one direction past their bound holds the
// relay's reading back, like a backlogged socket.
class FaultShaping final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaultShaping)

public:
    // shapes: the generator of piece sizes, shared with the faults' other random shapes so that
    // one seed repeats a run.
    explicit FaultShaping(std::mt19937_64& shapes, QObject* parent = nullptr);
    ~FaultShaping() override;

    // No block waits, and no pipe is left.
    bool idle() const { return m_pipes.empty(); }
    // Hands the block on now, or puts it in the connection's pipe for that direction; its delay
    // counts from baseUs.
    void pass(quint64 connectionId, FaultDirection way, const FaultShape& shape,
              const QByteArray& block, qint64 baseUs, const FaultPipe::Deliver& next);
    // A fault began or stopped acting: every pipe takes what the faults make of it now, and
    // one whose faults no longer delay lets its blocks go at once.
    void
    settle(const std::function<PipeSetting(quint64 connectionId, FaultDirection way)>& settingOf);
    // The connection has ended.
    void retire(const ConnectionInfo& connection);

signals:
    // What waits toward the server, or toward the devices, passed the bound (true) or drained
    // below it (false).
    void towardServerBacklogged(bool backlogged);
    void towardDeviceBacklogged(bool backlogged);

private:
    using PipeKey = std::pair<quint64, FaultDirection>;

    FaultPipe& pipeFor(const PipeKey& key);
    void pushPieces(FaultPipe& pipe, const FaultShape& shape, const QByteArray& block,
                    qint64 baseUs, const FaultPipe::Deliver& next);
    void onPipeBacklog(FaultDirection way, bool backlogged);

    std::mt19937_64& m_shapes;
    std::map<PipeKey, FaultPipe*> m_pipes;
    int m_backloggedTowardServer = 0;
    int m_backloggedTowardDevice = 0;
};
