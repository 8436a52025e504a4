#include "LinkedWindow.h"

#include "platform/Listener.h"
#include "platform/UpstreamLink.h"

#include <QTest>

namespace {

constexpr int kWaitMs = 10000;

} // namespace

LinkedWindow::LinkedWindow(bool hex, const QByteArray& extraSettings)
    : fixture(LoopbackSettings(0, listeningServerPort(), hex) + extraSettings) {}

quint16 LinkedWindow::listeningServerPort() {
    server.listen();
    return server.port();
}

bool LinkedWindow::start() {
    devicePort = fixture.startService();
    return QTest::qWaitFor(
        [this] { return fixture.onRelay([](RelayCore& core) { return core.link().isActive(); }); },
        kWaitMs);
}

std::unique_ptr<DeviceClient> LinkedWindow::connectDevice() {
    const auto listedNow = [this] {
        return fixture.onRelay([](RelayCore& core) { return core.listener().connectionCount(); });
    };
    // Counted before the device connects, so that a higher count later means one was added.
    const qsizetype listed = listedNow();
    auto device = std::make_unique<DeviceClient>(devicePort);
    const bool taken =
        device->waitConnected() && QTest::qWaitFor([&] { return listedNow() > listed; }, kWaitMs);
    return taken ? std::move(device) : nullptr;
}
