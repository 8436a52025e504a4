#pragma once

#include "Child.h"
#include "Net.h"
#include "Path.h"

#include <QTemporaryDir>

#include <memory>

// Which front end runs the relay: the window, or the headless service writing its pane lines to
// standard output (into the copy's output file).
enum class FrontEnd { Window, Service };

// A running copy of the relay in a folder of its own, with its settings file beside it, whose
// forwarding server is a stand-in listener of the benchmark. The copy has a name of its own,
// since only one instance per executable file name may run.
class RelayProcess final : public Path {
public:
    // Starts the relay and waits until its service is up: the listener accepts a device and
    // the link to the stand-in has arrived. `moreSettings` is appended to its settings file
    // (sections of its own). Nothing, with the reason, when it did not come up.
    static std::unique_ptr<RelayProcess> start(const std::string& executable, bool showHex,
                                               std::string& failure,
                                               const std::string& moreSettings = {},
                                               FrontEnd frontEnd = FrontEnd::Window);

    std::string name() const override;
    std::optional<Pair> open(std::string& failure) override;
    void close(Pair& pair) override;

    pid_t pid() const { return m_child.pid(); }
    bool running() { return m_child.running(); }
    std::string logPath() const;
    // The folder of the relay's copy, its settings file and its output.
    std::string folder() const;
    std::uint16_t port() const { return m_port; }
    // Ends the relay as a system shutdown would (SIGTERM), waiting up to the grace period
    // before killing it; whether it ended by itself.
    bool terminate(std::chrono::milliseconds grace);

    // A device connection, tried until the listener accepts (it re-opens by itself after a
    // stop) or the timeout passes.
    Fd connectDevice(Clock::duration timeout);
    // The relay's link to the stand-in, accepting a new one when the last was dropped.
    int link(Clock::duration timeout);
    // Forgets the link after the relay has closed it.
    void dropLink() { m_link.reset(); }
    // The largest resident size the process has had so far (VmHWM), in MiB.
    std::optional<double> peakMiB() const;
    // Its resident size now (VmRSS), in MiB.
    std::optional<double> residentMiB() const;

private:
    RelayProcess(std::unique_ptr<QTemporaryDir> folder, Child child, Fd listener,
                 std::uint16_t port, bool showHex, FrontEnd frontEnd);

    std::unique_ptr<QTemporaryDir> m_folder;
    Child m_child;
    Fd m_listener;
    Fd m_link;
    std::uint16_t m_port;
    bool m_showHex;
    FrontEnd m_frontEnd;
};
