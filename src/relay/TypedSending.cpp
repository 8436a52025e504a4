#include "relay/RelayCore.h"

#include "platform/Connection.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/FaultEngine.h"
#include "relay/LogLines.h"

// A message to a device is logged in the cloud pane like a block of the server, under a heading
// that says it was typed and names the device, and takes the device's faults like the server's
// blocks, behind what they hold back.
SendResult RelayCore::sendTypedToDevice(quint64 connectionId, const QByteArray& message) {
    const auto log = [&](const Connection* device) {
        m_output.appendLine(Pane::Cloud, device ? EventLine(u"--手动发往设备 ", device->peer())
                                                : BlockHeading(u"--手动发往设备"));
        m_output.appendBlock(Pane::Cloud, QString(), message, BlockForm::Text);
        appendHexLines(Pane::Cloud, message);
    };
    const QList<Connection*>& devices = m_listener->connections();
    if (connectionId == 0) {
        const Connection* first = devices.isEmpty() ? nullptr : devices.constFirst();
        SendResult result = first ? SendResult{SendOutcome::Sent, first->peer()}
                                  : SendResult{SendOutcome::NoDevice, {}};
        log(first);
        forwardToFirstDevice(message, BlockOrigin::Typed);
        return result;
    }
    Connection* device = deviceWithId(connectionId);
    if (!device)
        return {SendOutcome::DeviceGone, {}};
    SendResult result{SendOutcome::Sent, device->peer()};
    log(device);
    forwardToDevice(*device, message, BlockOrigin::Typed);
    return result;
}

// A message to the server is logged in the device pane like a device's block, and takes the
// same way: through the link's faults, behind what they hold back; while the link is down it
// starts or joins the attempt and waits for it.
SendResult RelayCore::sendTypedToServer(const QByteArray& message) {
    const bool linkUp = m_link->isActive();
    m_output.appendLine(Pane::Device, BlockHeading(u"--手动发往服务器"));
    m_output.appendLine(Pane::Device, QStringLiteral("  --string"));
    m_output.appendBlock(Pane::Device, QStringLiteral("  "), message, BlockForm::Text);
    m_faults->passToLink(
        message, [this](const QByteArray& bytes) { forwardToUpstream(bytes, BlockOrigin::Typed); });
    appendHexLines(Pane::Device, message);
    if (linkUp)
        return {SendOutcome::Sent, m_link->connection()->peer()};
    return {m_link->isConnecting() ? SendOutcome::WaitsForLink : SendOutcome::LinkFailed, {}};
}
