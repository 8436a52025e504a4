#pragma once

#include "Child.h"
#include "Fd.h"

#include <chrono>
#include <optional>
#include <string>

// One xdotool process that reads its commands from standard input. It starts up once (which
// takes tens of milliseconds), so a command takes effect as soon as it is written: the moment
// of the write is the moment of the action, to within a millisecond or so.
class XdotoolSession {
public:
    XdotoolSession();

    bool valid() const { return m_xdotool.has_value(); }
    // Writes one command and returns at once.
    bool send(const std::string& command);
    // Waits until every command written so far has been carried out, by asking for the pointer's
    // place and reading the answer.
    bool sync(std::chrono::milliseconds timeout);

private:
    Fd m_toXdotool;
    Fd m_fromXdotool;
    std::optional<Child> m_xdotool;
};
