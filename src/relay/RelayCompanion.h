#pragma once

#include <functional>
#include <memory>

class RelayCore;
class RelayOutput;

// What a front end adds beside the core, on the core's thread: made before the core, so that
// it may stand in front of the output the core writes to, then given the core once it is built.
// It outlives the core.
class RelayCompanion {
public:
    RelayCompanion() = default;
    virtual ~RelayCompanion() = default;
    RelayCompanion(const RelayCompanion&) = delete;
    RelayCompanion& operator=(const RelayCompanion&) = delete;
    RelayCompanion(RelayCompanion&&) = delete;
    RelayCompanion& operator=(RelayCompanion&&) = delete;

    // The output the core is to write to.
    virtual RelayOutput& output() = 0;
    virtual void attach(RelayCore& core) = 0;
};

// Makes a companion in front of the front end's output.
using RelayCompanionMaker = std::function<std::unique_ptr<RelayCompanion>(RelayOutput& output)>;
