/*
 * Starts one xdotool child and talks to it over two descriptors, one for commands and one for
 * answers. If the child did not start, send() and therefore sync() return false.
 */
#include "XdotoolSession.h"

#include <poll.h>
#include <unistd.h>

XdotoolSession::XdotoolSession() {
    m_xdotool = Child::startTalking({{"xdotool", "-"}, {}, {}}, m_toXdotool, m_fromXdotool);
}

bool XdotoolSession::send(const std::string& command) {
    if (!m_xdotool)
        return false;
    const std::string line = command + '\n';
    // A partial write counts as failure, since the command would lack its end.
    return ::write(m_toXdotool.get(), line.data(), line.size()) ==
           static_cast<ssize_t>(line.size());
}

bool XdotoolSession::sync(std::chrono::milliseconds timeout) {
    if (!send("getmouselocation"))
        return false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        pollfd waiting{m_fromXdotool.get(), POLLIN, 0};
        // Polls for 20 ms at a time, so the deadline is overrun by about that much at most.
        if (::poll(&waiting, 1, 20) != 1)
            continue;
        char buffer[256];
        const ssize_t got = ::read(m_fromXdotool.get(), buffer, sizeof buffer);
        if (got <= 0)
            return false;
        // The answer is one line; nothing else is ever printed.
        if (std::string(buffer, static_cast<std::size_t>(got)).find('\n') != std::string::npos)
            return true;
    }
    return false;
}
