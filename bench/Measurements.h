#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// How much each measurement moves; the modes scale these.
struct Sizes {
    std::uint64_t throughput = 0;             // per direction and path
    std::uint64_t socatHexDump = 0;           // per direction through socat -x
    int roundTrips = 0;                       // counted round trips per path
    int requests = 0;                         // requests of one client, answered one by one
    int clicks = 0;                           // stop clicks
    int floodMillis = 0;                      // traffic before each click
    std::uint64_t memoryEachWay = 0;          // both directions at once, for the peak memory
    std::uint64_t heldBack = 0;               // sent to a slow reader
    std::chrono::milliseconds slowLongest{0}; // how long that reader stays slow at most
    std::chrono::seconds patience{0};         // the longest wait for any progress
    std::uint64_t lineBreaks = 0;             // line breaks from one device
    std::chrono::milliseconds tinyFor{0};     // how long a device sends 16-byte messages
    std::uint64_t tinyStalled = 0;            // 16-byte messages toward a stalled server
    std::chrono::milliseconds stall{0};       // how long that server reads nothing
    int devices = 0;                          // devices that connect at once
    std::chrono::seconds devicesLongest{0};   // the longest wait for all their blocks
    std::uint64_t recorded = 0;               // per direction with recording on
    // Line breaks and tiny blocks with the hex display off as well as on (each a relay more).
    bool hexOffToo = true;
};

struct Settings {
    Sizes sizes;
    // The measurements to run; all when empty.
    std::set<std::string> only;
    std::string relayExecutable;
};

// The measurement names `--only` accepts.
const std::vector<std::string>& MeasurementNames();

// The figures of one run, keyed "<path>.<figure>". Failures are wrong bytes, connections that
// ended when they should not, and programs that would not start; a measurement that ran out of
// time is only noted, since speed is never a failure.
struct RunResults {
    std::map<std::string, double> values;
    std::vector<std::string> failures;
    std::vector<std::string> notes;
};

// One run of every chosen measurement; progress goes to standard error.
RunResults RunMeasurements(const Settings& settings);
