/*
 * Supplies relay events with a connection's identity and the reason it ended.
 */
#include "relay/TrafficEventParts.h"

#include "platform/Connection.h"

#include <cerrno>

ConnectionInfo ConnectionOf(const Connection& socket, Leg leg) {
    return {socket.connectionId(), leg, socket.local(), socket.peer()};
}

EndReason EndReasonOf(int systemError) {
    switch (systemError) {
    case 0:
        return EndReason::ByPeer;
    // EPIPE comes from writing to a connection that is already broken, so it counts as a reset.
    case ECONNRESET:
    case EPIPE:
        return EndReason::Reset;
    case ETIMEDOUT:
        return EndReason::TimedOut;
    default:
        return EndReason::Error;
    }
}
