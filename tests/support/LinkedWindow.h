#pragma once

#include "LoopbackPeers.h"
#include "WindowFixture.h"

#include <memory>

// The main window offscreen with its link up to a forwarding-server stand-in on loopback.
struct LinkedWindow {
    explicit LinkedWindow(bool hex, const QByteArray& extraSettings = {});

    // Starts the service and waits for the link; false when it did not connect in time.
    bool start();
    MainWindow& form() { return fixture.form(); }

    // A device the relay has taken into its list; null when it did not get there in time.
    std::unique_ptr<DeviceClient> connectDevice();

    ServerStandIn server;
    WindowFixture fixture;
    quint16 devicePort = 0;

private:
    quint16 listeningServerPort();
};
