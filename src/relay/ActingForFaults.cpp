/*
 * Lists the open connections for the fault engine and ends, drops or reopens them on its behalf.
 * Connections are named by leg and id rather than by pointer and looked up afresh for each action,
 * so a decision about one that has gone does nothing.
 */
#include "relay/RelayCore.h"

#include "platform/Connection.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/TrafficEventParts.h"

// The fault engine decides; these carry its decisions out on the sockets.

QList<ConnectionInfo> RelayCore::connectedDevices() const {
    QList<ConnectionInfo> devices;
    for (const Connection* device : m_listener->connections())
        if (device->isConnected())
            devices.append(ConnectionOf(*device, Leg::Device));
    return devices;
}

std::optional<ConnectionInfo> RelayCore::linkConnection() const {
    // Must come before connection() is dereferenced below.
    if (!m_link->isActive())
        return std::nullopt;
    return ConnectionOf(*m_link->connection(), Leg::Server);
}

void RelayCore::endConnection(const ConnectionInfo& connection, bool reset) {
    if (Connection* open = openConnectionOf(connection))
        open->endHere(reset);
}

void RelayCore::dropLinkAttempt() {
    // An established link is left alone; only an attempt still under way is closed.
    if (m_link->isConnecting())
        m_link->close();
}

void RelayCore::stopListening() {
    m_listener->stopListening();
}

void RelayCore::resumeListening() {
    // A listener already active is kept, so a repeated call changes nothing.
    if (!m_listener->isActive()) {
        openListener();
        renewTitle();
    }
}

Connection* RelayCore::openConnectionOf(const ConnectionInfo& connection) const {
    // The id is compared as well: a decision about server connection 2 must not hit its successor,
    // connection 3.
    if (connection.leg == Leg::Server)
        return m_link->isActive() && m_link->connection()->connectionId() == connection.id
                   ? m_link->connection()
                   : nullptr;
    return deviceWithId(connection.id);
}

Connection* RelayCore::deviceWithId(quint64 connectionId) const {
    for (Connection* device : m_listener->connections())
        if (device->connectionId() == connectionId)
            return device;
    return nullptr;
}
