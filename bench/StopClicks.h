#pragma once

#include <chrono>
#include <string>
#include <vector>

class RelayProcess;

// How the clicks are made.
struct StopClickPlan {
    StopClickPlan(int count, int floodFor, std::chrono::seconds wait)
        : clicks(count), floodMillis(floodFor), patience(wait) {}

    int clicks = 0;
    // Traffic before each click.
    int floodMillis = 0;
    // The longest wait for anything.
    std::chrono::seconds patience{0};
    // The device floods line breaks instead of pseudo-random bytes.
    bool lineBreaks = false;
    // The server floods the device too, besides reading what comes.
    bool serverAnswers = true;
    // A fault holds the server's flood back from the device: the device's own flood reaching
    // the server is traffic enough.
    bool heldTowardDevice = false;
    // When not empty: the device pane's find bar is opened first and searches this text, so
    // that every new line is matched against it during the flood.
    std::string findText;
    // When above 0: the connections window is opened first, and before each click this many
    // devices more connect and stay idle, each a row of that window. They connect after the
    // flooding device, so the server's blocks would go to an idle one: plan no answers.
    int idleDevices = 0;
};

struct StopClickOutcome {
    // From the click to the device seeing its connection end, in milliseconds, per click.
    std::vector<double> delays;
    // From writing the release to xdotool confirming it was carried out, per click.
    std::vector<double> clickCommand;
    // Empty when every click was measured.
    std::string failure;
    // The failure was waiting longer than the patience allowed.
    bool timedOut = false;
    // Why nothing was measured although nothing failed (the program has no find bar).
    std::string skipped;
};

// Clicks the stop button of a relay with a real window while a device floods it (and the server
// answers, if planned), `clicks` times: each time it waits for the listener to re-open,
// connects a new device (and the idle ones, if planned), lets traffic run for `floodMillis`,
// clicks, and times until the device's connection ends, for at most `patience`. Needs an X
// server and xdotool.
StopClickOutcome measureStopClicks(RelayProcess& relay, const StopClickPlan& plan);
