/*
 * Sets up a relay core with its control interface against a local server for tests. The
 * constructor writes the settings and joins the parts, start brings up the service and waits for
 * the upstream link, and connectDevice then uses the port that start noted.
 */
#include "ControlledCore.h"

#include "LoopbackSettings.h"
#include "TestFiles.h"

#include "common/ApplicationTitle.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/SupervisionTimer.h"

#include <QTest>

namespace {

constexpr int kWaitMs = 10000;

} // namespace

ControlledCore::ControlledCore(const QByteArray& controlSection) {
    // Listens first, because the settings below need the server's port.
    server.listen();
    const QString settingsPath = m_folder.filePath(QStringLiteral("Brivane.ini"));
    WriteFileBytes(settingsPath, LoopbackSettings(0, server.port(), false) +
                                     "[Recording]\nFolder=" +
                                     m_folder.filePath(QStringLiteral("records")).toUtf8() + "\n" +
                                     controlSection);
    // The core takes the control's output when it is built, so the control comes first and is
    // attached afterwards.
    m_control = std::make_unique<ControlInterface>(settingsPath, m_output);
    m_core = std::make_unique<RelayCore>(settingsPath, ExecutableFileName(), m_control->output());
    m_control->attach(*m_core);
}

ControlledCore::~ControlledCore() = default;

QByteArray ControlledCore::DefaultSection() {
    return QByteArray("[Control]\nEnabled=1\nPort=0\nToken=") + kToken + '\n';
}

bool ControlledCore::start() {
    m_core->supervisionTimer().stop();
    m_core->start();
    // The settings give local port 0, so the port actually opened is read back.
    devicePort = m_core->listener().listeningPort();
    return QTest::qWaitFor([this] { return m_core->link().isActive(); }, kWaitMs);
}

std::unique_ptr<DeviceClient> ControlledCore::connectDevice() {
    const qsizetype listed = m_core->listener().connectionCount();
    auto device = std::make_unique<DeviceClient>(devicePort);
    // A client can be connected before the listener has accepted it, so the listener's count must
    // rise too. On failure the caller gets null.
    const bool taken =
        device->waitConnected() &&
        QTest::qWaitFor([&] { return m_core->listener().connectionCount() > listed; }, kWaitMs);
    return taken ? std::move(device) : nullptr;
}
