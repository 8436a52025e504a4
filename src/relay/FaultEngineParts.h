#pragma once

// The fault engine's own records, shared by its source files: a fault as the engine keeps it,
// and a fault's engagement with one connection.

#include "relay/FaultEngine.h"

class QTimer;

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

// Cut and reset end the connections they act on.
inline bool EndsConnections(FaultKind kind) {
    return kind == FaultKind::Cut || kind == FaultKind::Reset;
}
