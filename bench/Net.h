#pragma once

#include "Fd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// Loopback TCP helpers for the benchmark's peers. Every socket they hand out blocks for at most
// kIoTimeout per call, so that no loop over them can hang: a call that times out reports zero
// bytes and the caller checks its own deadline.
using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kIoTimeout{100};

// A listener on 127.0.0.1 at a port the system picks, with room for `backlog` connections
// that have not been accepted yet.
Fd listenLoopback(int backlog = 16);
std::uint16_t boundPort(int descriptor);
// The port of a connection's far end.
std::uint16_t peerPort(int descriptor);
// A port for a program that listens by itself, kept free of the tests' listeners and of the
// system's local ends while the benchmark runs (ClaimLoopbackPort).
std::uint16_t freePort();

// The next connection on the listener, or an invalid Fd when none came within the timeout.
Fd acceptWithin(int listener, Clock::duration timeout);
// Connects to 127.0.0.1:port, trying again every 20 ms while keepTrying() says so and the
// timeout has not passed (a listener that is about to open refuses until it does).
Fd connectWithin(std::uint16_t port, Clock::duration timeout,
                 const std::function<bool()>& keepTrying);

// Makes a socket like every other one handed out here: blocking for at most kIoTimeout per
// call, Nagle's algorithm off.
void useBoundedCalls(int descriptor);

// Bytes moved (0 when the call timed out), or nothing when the connection has ended.
std::optional<std::size_t> sendSome(int descriptor, const char* data, std::size_t size);
std::optional<std::size_t> recvSome(int descriptor, char* data, std::size_t size);

// Ends a device connection so that its far end has seen the end before the next one starts:
// half-closes, then reads whatever is left until the far end closes too (bounded in time).
void finishConnection(Fd& connection);
