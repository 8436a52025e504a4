#pragma once

#include "Net.h"
#include "Pattern.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A reader that holds back at first: it takes `chunk` bytes every `interval` until the writer
// has sent everything or `longest` has passed, then reads at full speed.
struct SlowStart {
    std::size_t chunk = 0;
    std::chrono::milliseconds interval{0};
    std::chrono::milliseconds longest{0};
};

// Bytes per send call unless a stream says otherwise.
inline constexpr std::size_t kStreamChunk = std::size_t{256} * 1024;

// One byte stream of a deterministic pattern from one connection end to another.
struct Stream {
    Stream(int sender, int receiver, std::uint64_t size, const Pattern* content)
        : from(sender), to(receiver), bytes(size), pattern(content) {}

    int from = -1;
    int to = -1;
    // The bytes to send; a stream with `sendFor` may end sooner.
    std::uint64_t bytes = 0;
    // What it carries; the caller keeps it for the length of the run.
    const Pattern* pattern = nullptr;
    // Bytes per send call: large for throughput, a few for a device that sends short messages
    // one by one.
    std::size_t writeSize = kStreamChunk;
    // Sending ends after this long with what was sent by then, which the reader then takes.
    std::optional<Clock::duration> sendFor;
    // Send calls per second at most, evenly spaced: a device that sends at its own pace, so that
    // a relay that keeps up reads every message by itself.
    std::optional<double> writesPerSecond;
    // The reader reads nothing for this long from the start: a server that stopped reading.
    Clock::duration stall{0};
    std::optional<SlowStart> slowStart;
};

struct StreamOutcome {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    // Sent but not yet read when a slow start ended: what the path in between held back.
    std::uint64_t heldBack = 0;
    // From the start of all streams to this stream's last byte arriving (or giving up).
    double seconds = 0;
    // Empty when every byte arrived, in order and unchanged.
    std::string failure;
    // The failure was running out of time, not a wrong byte or a lost connection.
    bool timedOut = false;

    double megabytesPerSecond() const { return seconds > 0 ? received / 1e6 / seconds : 0; }
};

// Runs all streams at once, each with a writing and a checking thread, and gives up on all of
// them when one fails, the time limit passes, or a reader has had no byte for `patience`.
std::vector<StreamOutcome> runStreams(const std::vector<Stream>& streams, Clock::duration limit,
                                      Clock::duration patience);
