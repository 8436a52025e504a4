#pragma once

#include "CoreFixture.h"
#include "LoopbackPeers.h"

#include <memory>

// A relay core without a window, its link up to a forwarding-server stand-in on loopback.
struct LinkedCore final {
    Q_DISABLE_COPY_MOVE(LinkedCore)

    explicit LinkedCore(bool hex, const QByteArray& extraSettings = {});

    // Starts the service and waits for the link; false when it did not connect in time.
    bool start();
    RelayCore& core() { return fixture.core(); }
    RecordedOutput& output() { return fixture.output(); }

    // A device the relay has taken into its list; null when it did not get there in time.
    std::unique_ptr<DeviceClient> connectDevice();

    ServerStandIn server;
    CoreFixture fixture;
    quint16 devicePort = 0;

private:
    quint16 listeningServerPort();
};
