#pragma once

#include "Fd.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// One program the benchmark starts (the relay, socat, xdotool). It is stopped when dropped:
// SIGTERM, then SIGKILL if it has not ended within three seconds.
class Child {
public:
    struct Launch {
        std::vector<std::string> argv;
        // Variables set (or replaced) on top of the benchmark's own environment.
        std::map<std::string, std::string> environment;
        // Where standard output and standard error go; /dev/null when empty.
        std::string outputPath;
    };

    // Nothing when the program could not be started.
    static std::optional<Child> start(const Launch& launch);
    // Starts it with its standard input and output on pipes (standard error is discarded).
    static std::optional<Child> startTalking(const Launch& launch, Fd& toChild, Fd& fromChild);
    // Takes charge of a process this program has spawned.
    explicit Child(pid_t pid) : m_pid(pid) {}

    Child(Child&& other) noexcept;
    // Stops the program this one stood for before taking the other's.
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return m_pid; }
    bool running();
    // Waits for the end within the timeout; its exit status, or nothing if still running.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if it has not ended within the grace period.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Runs a short command to its end (killed after the timeout) and returns what it printed on
// standard output; nothing when it could not start, timed out or exited non-zero.
std::optional<std::string> runForOutput(const Child::Launch& launch,
                                        std::chrono::milliseconds timeout);
