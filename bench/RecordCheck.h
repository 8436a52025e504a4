#pragma once

#include "Net.h"
#include "Pattern.h"

#include <cstdint>
#include <string>
#include <vector>

// One direction of one connection as a record should hold it.
struct ExpectedFlow {
    std::string label;
    std::uint16_t fromPort = 0;
    std::uint16_t toPort = 0;
    std::uint64_t bytes = 0;
    const Pattern* pattern = nullptr;
};

struct RecordCheckOutcome {
    // Per expected flow: how many of its bytes the record holds, in order and unchanged.
    std::vector<std::uint64_t> found;
    // A byte in the record that differs from what passed.
    std::string failure;
    // Why the record could not be read at all (no tshark, an unreadable file).
    std::string problem;
};

// Reads capture files (merged in name order when there are several) the way Wireshark's
// "Follow TCP Stream" does, with `tshark -z follow,tcp,raw,N`, and compares each expected
// flow's bytes with its pattern. A connection may be spread over several TCP streams of the
// capture (a new file may start it again); its streams are taken in order. `workFolder` takes
// the merged file. Every tshark run ends within `longest`.
RecordCheckOutcome CheckRecord(const std::vector<std::string>& captures,
                               const std::vector<ExpectedFlow>& flows,
                               const std::string& workFolder, Clock::duration longest);
