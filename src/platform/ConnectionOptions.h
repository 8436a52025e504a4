#pragma once

// How every connection of the relay watches its peer and how long an ended connection may
// take to hand over what still waits for its peer. A value of 0 turns the option off (the
// system's own default applies).
struct ConnectionOptions {
    // Keepalive: first probe after this many idle seconds, then one every interval, and the
    // peer counts as gone after this many unanswered probes.
    int keepAliveIdleSeconds = 60;
    int keepAliveIntervalSeconds = 10;
    int keepAliveCount = 3;
    // Data the peer does not acknowledge within this many seconds ends the connection.
    int userTimeoutSeconds = 90;
    // A peer that ended its sending and then takes nothing more for this long is reset.
    int drainTimeoutMs = 30 * 1000;
};

// Sets keepalive and the limit for unacknowledged data on a TCP socket.
void ApplyConnectionOptions(int descriptor, const ConnectionOptions& options);
