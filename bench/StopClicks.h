#pragma once

#include <chrono>
#include <string>
#include <vector>

class RelayProcess;

struct StopClickOutcome {
    // From the click to the device seeing its connection end, in milliseconds, per click.
    std::vector<double> delays;
    // From writing the release to xdotool confirming it was carried out, per click.
    std::vector<double> clickCommand;
    // Empty when every click was measured.
    std::string failure;
    // The failure was waiting longer than the patience allowed.
    bool timedOut = false;
};

// Clicks the stop button of a relay with a real window while a device floods it and the
// server answers, `clicks` times: each time it waits for the listener to re-open, connects a
// new device, lets traffic run for `floodMillis`, clicks, and times until the device's
// connection ends, for at most `patience`. Needs an X server and xdotool.
StopClickOutcome measureStopClicks(RelayProcess& relay, int clicks, int floodMillis,
                                   std::chrono::seconds patience);
