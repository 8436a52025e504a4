#include "LinkedCore.h"

#include "platform/TClientSocket.h"
#include "platform/TServerSocket.h"

#include <QTest>

namespace {

constexpr int kWaitMs = 10000;

} // namespace

LinkedCore::LinkedCore(bool hex, const QByteArray& extraSettings)
    : fixture(LoopbackSettings(0, listeningServerPort(), hex) + extraSettings) {}

quint16 LinkedCore::listeningServerPort() {
    server.listen();
    return server.port();
}

bool LinkedCore::start() {
    devicePort = fixture.startService();
    return QTest::qWaitFor([this] { return core().ClientSocket1->Active(); }, kWaitMs);
}

std::unique_ptr<DeviceClient> LinkedCore::connectDevice() {
    const qsizetype listed = core().ServerSocket1->ActiveConnections();
    auto device = std::make_unique<DeviceClient>(devicePort);
    const bool taken =
        device->waitConnected() &&
        QTest::qWaitFor([&] { return core().ServerSocket1->ActiveConnections() > listed; },
                        kWaitMs);
    return taken ? std::move(device) : nullptr;
}
