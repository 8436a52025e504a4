#pragma once

#include "LoopbackPeers.h"
#include "RecordedOutput.h"

#include "control/ControlInterface.h"
#include "relay/RelayCore.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <memory>

// A relay core without a window, with its control interface made as the front ends make it,
// its link aimed at a forwarding-server stand-in on loopback, its settings in a temporary
// folder (records go there too). The interface listens on a free port of 127.0.0.1 with the
// token kToken unless the section given says otherwise.
class ControlledCore final {
    Q_DISABLE_COPY_MOVE(ControlledCore)

public:
    static constexpr const char* kToken = "s3cret-token-of-32-characters-xy";

    explicit ControlledCore(const QByteArray& controlSection = DefaultSection());
    ~ControlledCore();

    static QByteArray DefaultSection();

    RelayCore& core() { return *m_core; }
    ControlInterface& control() { return *m_control; }
    RecordedOutput& output() { return m_output; }
    QString folder() const { return m_folder.path(); }
    quint16 controlPort() const { return m_control->port(); }

    // Starts the service and waits for the link; false when it did not connect in time.
    bool start();
    // A device the relay has taken into its list; null when it did not get there in time.
    std::unique_ptr<DeviceClient> connectDevice();

    ServerStandIn server;
    quint16 devicePort = 0;

private:
    QTemporaryDir m_folder;
    RecordedOutput m_output;
    // Made before the core and gone after it, as the front ends keep it.
    std::unique_ptr<ControlInterface> m_control;
    std::unique_ptr<RelayCore> m_core;
};
