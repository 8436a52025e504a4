#include "relay/TrafficEventParts.h"

#include "platform/TCustomWinSocket.h"

#include <cerrno>

ConnectionInfo ConnectionOf(const TCustomWinSocket& socket, Leg leg) {
    return {socket.ConnectionId(), leg, socket.Local(), socket.Peer()};
}

EndReason EndReasonOf(int systemError) {
    switch (systemError) {
    case 0:
        return EndReason::ByPeer;
    case ECONNRESET:
    case EPIPE:
        return EndReason::Reset;
    case ETIMEDOUT:
        return EndReason::TimedOut;
    default:
        return EndReason::Error;
    }
}
