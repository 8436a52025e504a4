#include "relay/RelayCore.h"

#include "platform/Connection.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"

namespace {

bool isReset(EndReason reason) {
    switch (reason) {
    case EndReason::Reset:
    case EndReason::TimedOut:
    case EndReason::Error:
    case EndReason::ResetByFault:
    case EndReason::ResetWithLink:
    case EndReason::ResetWithDevice:
        return true;
    default:
        return false;
    }
}

bool followedItsCounterpart(EndReason reason) {
    return reason == EndReason::EndedWithLink || reason == EndReason::ResetWithLink ||
           reason == EndReason::EndedWithDevice || reason == EndReason::ResetWithDevice;
}

} // namespace

// An end in order lets what waits for the peer go out first; a reset drops it, as the end it
// follows did.
void RelayCore::endWithCounterpart(Connection& counterpart, EndReason why) {
    m_counterpartEnds.insert(counterpart.connectionId(), why);
    counterpart.endHere(isReset(why));
}

// The devices leave the list as they end, so the list is walked as it was.
void RelayCore::endDevicesWithLink(EndReason linkEnd) {
    if (!m_links.endDevicesWithLink || m_closingByUser || followedItsCounterpart(linkEnd))
        return;
    const QList<Connection*> devices = m_listener->connections();
    const EndReason why = isReset(linkEnd) ? EndReason::ResetWithLink : EndReason::EndedWithLink;
    for (Connection* device : devices)
        endWithCounterpart(*device, why);
}

// Only the device that gets the server's replies owns the link; a device that ended because the
// link did leaves the next link alone.
void RelayCore::endLinkWithDevice(const Connection& device, EndReason deviceEnd) {
    if (!m_links.endLinkWithDevice || m_closingByUser || followedItsCounterpart(deviceEnd) ||
        m_listener->connections().value(0) != &device || !m_link->isActive())
        return;
    endWithCounterpart(*m_link->connection(), isReset(deviceEnd) ? EndReason::ResetWithDevice
                                                                 : EndReason::EndedWithDevice);
}
