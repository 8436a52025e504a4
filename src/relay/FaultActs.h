#pragma once

#include "common/TrafficParts.h"

#include <QList>
#include <optional>

// What the faults ask of the relay's sockets. The fault engine decides when a connection ends,
// when the link stays down and when devices are refused; the core, which alone touches
// sockets, carries it out.
class FaultActs {
public:
    FaultActs() = default;
    virtual ~FaultActs() = default;
    FaultActs(const FaultActs&) = delete;
    FaultActs& operator=(const FaultActs&) = delete;
    FaultActs(FaultActs&&) = delete;
    FaultActs& operator=(FaultActs&&) = delete;

    // The devices connected now, oldest first.
    virtual QList<ConnectionInfo> connectedDevices() const = 0;
    // The link's connection while it is up.
    virtual std::optional<ConnectionInfo> linkConnection() const = 0;
    // Ends the connection from the relay's side if it is still open, as if its peer had ended
    // it: in order (what waits for the peer still goes out) or with a reset.
    virtual void endConnection(const ConnectionInfo& connection, bool reset) = 0;
    // Closes the link while an attempt is under way.
    virtual void dropLinkAttempt() = 0;
    // New devices are refused; connected ones stay.
    virtual void stopListening() = 0;
    // Listens again on the last port, unless it already does.
    virtual void resumeListening() = 0;
};
