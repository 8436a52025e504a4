#pragma once

#include "Fd.h"

#include <optional>
#include <string>

// A device connection and the forwarding-server end it reaches. The server end belongs to the
// path, which may keep it across pairs (the relay keeps one link for all its devices).
struct Pair {
    Fd device;
    int server = -1;
};

// What stands between a device and the forwarding server: the relay, socat, or nothing.
class Path {
public:
    virtual ~Path() = default;
    virtual std::string name() const = 0;
    // A new pair; nothing, with the reason in `failure`, when none could be made.
    virtual std::optional<Pair> open(std::string& failure) = 0;
    // Ends the pair's device connection so that the next pair starts clean.
    virtual void close(Pair& pair) = 0;
};
