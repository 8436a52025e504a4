#pragma once

#include <chrono>
#include <string>
#include <vector>

struct RoundTripOutcome {
    // One entry per counted round trip, in microseconds.
    std::vector<double> micros;
    // Empty when every echo came back whole and unchanged.
    std::string failure;
    // The failure was an echo that took longer than the patience allowed.
    bool timedOut = false;
};

// Sends `count` 32-byte messages from the device end, one at a time, while the server end
// echoes whatever it receives; each round trip lasts from the send to the whole echo. A few
// uncounted trips first let both paths settle. An echo is waited for up to `patience`.
RoundTripOutcome measureRoundTrips(int device, int server, int count,
                                   std::chrono::seconds patience);
