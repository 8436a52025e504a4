#include "LinkedWindow.h"

#include "platform/TClientSocket.h"
#include "platform/TServerSocket.h"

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
    return QTest::qWaitFor([this] { return fixture.form().Core().ClientSocket1->Active(); },
                           kWaitMs);
}

std::unique_ptr<DeviceClient> LinkedWindow::connectDevice() {
    const qsizetype listed = form().Core().ServerSocket1->ActiveConnections();
    auto device = std::make_unique<DeviceClient>(devicePort);
    const bool taken =
        device->waitConnected() &&
        QTest::qWaitFor([&] { return form().Core().ServerSocket1->ActiveConnections() > listed; },
                        kWaitMs);
    return taken ? std::move(device) : nullptr;
}
