#include "LinkedCore.h"

#include "platform/Listener.h"
#include "platform/UpstreamLink.h"

#include <QTest>

namespace {

constexpr int kWaitMs = 10000;

} // namespace

LinkedCore::LinkedCore(bool hex, const QByteArray& extraSettings)
    : fixture(LoopbackSettings(0, listeningServerPort(), hex) + extraSettings) {}

// Called while fixture is being initialized, which works because server is declared before it.
// Listening first makes the port known for the settings.
quint16 LinkedCore::listeningServerPort() {
    server.listen();
    return server.port();
}

bool LinkedCore::start() {
    devicePort = fixture.startService();
    return QTest::qWaitFor([this] { return core().link().isActive(); }, kWaitMs);
}

std::unique_ptr<DeviceClient> LinkedCore::connectDevice() {
    const qsizetype listed = core().listener().connectionCount();
    auto device = std::make_unique<DeviceClient>(devicePort);
    const bool taken =
        device->waitConnected() &&
        QTest::qWaitFor([&] { return core().listener().connectionCount() > listed; }, kWaitMs);
    return taken ? std::move(device) : nullptr;
}
