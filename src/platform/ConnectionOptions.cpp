/*
 * Turns the options into socket options on one descriptor: keepalive first, with its timings only
 * while it is on, then the limit for unacknowledged data.
 */
#include "platform/ConnectionOptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

void setOption(int descriptor, int level, int name, int value) {
    ::setsockopt(descriptor, level, name, &value, sizeof value);
}

} // namespace

void ApplyConnectionOptions(int descriptor, const ConnectionOptions& options) {
    const bool keepAlive = options.keepAliveIdleSeconds > 0;
    setOption(descriptor, SOL_SOCKET, SO_KEEPALIVE, keepAlive ? 1 : 0);
    if (keepAlive) {
        setOption(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, options.keepAliveIdleSeconds);
        if (options.keepAliveIntervalSeconds > 0)
            setOption(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, options.keepAliveIntervalSeconds);
        if (options.keepAliveCount > 0)
            setOption(descriptor, IPPROTO_TCP, TCP_KEEPCNT, options.keepAliveCount);
    }
    // The system takes this limit in milliseconds, so the default of 90 seconds is passed as
    // 90000.
    if (options.userTimeoutSeconds > 0)
        setOption(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, options.userTimeoutSeconds * 1000);
}
