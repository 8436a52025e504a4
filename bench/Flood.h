#pragma once

#include "Net.h"
#include "Pattern.h"

#include <atomic>
#include <optional>
#include <thread>

// Keeps one connection end busy: one thread sends the content as fast as the path takes (when
// there is content to send), one reads and discards. Notes when the connection ended (an end of
// stream, a reset or a failed send), as seen by whichever thread saw it first.
class Flood {
public:
    Flood(int descriptor, std::optional<Pattern> content);
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    ~Flood() { stop(); }

    std::uint64_t bytesIn() const { return m_in; }
    std::uint64_t bytesOut() const { return m_out; }
    std::optional<Clock::time_point> endedAt() const;
    // Waits up to the timeout for the end; its time, or nothing.
    std::optional<Clock::time_point> waitForEnd(Clock::duration timeout) const;
    void stop();

private:
    void send();
    void receive();
    void noteEnd();

    int m_descriptor;
    std::optional<Pattern> m_content;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_in{0};
    std::atomic<std::uint64_t> m_out{0};
    std::atomic<Clock::rep> m_endedAt{0};
    std::jthread m_sender;
    std::jthread m_receiver;
};
