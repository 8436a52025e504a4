#pragma once

#include "relay/RelayCompanion.h"

#include <QString>
#include <memory>

class RelayCore;
class RelayOutput;

// A core and what its front end adds beside it, wired the one way both front ends need: the
// companion is made first, in front of the front end's output, the core writes through it and
// is then given to it; the core goes first, so the companion outlives it.
class AccompaniedCore final {
public:
    // Without a maker, the core writes to the output itself.
    AccompaniedCore(const QString& settingsPath, const QString& programName, RelayOutput& output,
                    const RelayCompanionMaker& makeCompanion);
    ~AccompaniedCore();
    AccompaniedCore(const AccompaniedCore&) = delete;
    AccompaniedCore& operator=(const AccompaniedCore&) = delete;
    AccompaniedCore(AccompaniedCore&&) = delete;
    AccompaniedCore& operator=(AccompaniedCore&&) = delete;

    RelayCore& core() const { return *m_core; }

private:
    std::unique_ptr<RelayCompanion> m_companion;
    std::unique_ptr<RelayCore> m_core;
};
