/*
 * Runs a private copy of the relay as a child process and holds the benchmark's sockets at both of
 * its ends. start() prepares the folder, ports and settings, launches the copy and hands the
 * object over only after a probe device has got through. Each Pair then joins a new device
 * connection to the one link from the relay, which is shared by successive pairs and accepted anew
 * only after dropLink().
 */
#include "RelayProcess.h"

#include "ProcessStatus.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// The process id keeps two benchmarks apart and the counter keeps apart the relays of one: process
// 4242 gets tdr4242-1, then tdr4242-2.
std::string freshFileName() {
    static std::atomic<int> count{0};
    return "tdr" + std::to_string(::getpid()) + '-' + std::to_string(++count);
}

bool writeSettings(const std::string& path, std::uint16_t localPort, std::uint16_t remotePort,
                   bool showHex, const std::string& moreSettings) {
    std::ofstream file(path);
    file << "[RemoteSocket]\nLocalPort=" << localPort << "\nRemotePort=" << remotePort
         << "\nRemoteHost=127.0.0.1\nShowHex=" << (showHex ? 1 : 0) << '\n'
         << moreSettings;
    // Flushing here brings out a failed open or write before the relay is started on an incomplete
    // file.
    return static_cast<bool>(file.flush());
}

} // namespace

RelayProcess::RelayProcess(std::unique_ptr<QTemporaryDir> folder, Child child, Fd listener,
                           std::uint16_t port, bool showHex, FrontEnd frontEnd)
    : m_folder(std::move(folder)), m_child(std::move(child)), m_listener(std::move(listener)),
      m_port(port), m_showHex(showHex), m_frontEnd(frontEnd) {}

std::unique_ptr<RelayProcess> RelayProcess::start(const std::string& executable, bool showHex,
                                                  std::string& failure,
                                                  const std::string& moreSettings,
                                                  FrontEnd frontEnd) {
    auto folder = std::make_unique<QTemporaryDir>();
    Fd listener = listenLoopback();
    const std::uint16_t port = freePort();
    if (!folder->isValid() || !listener.valid() || port == 0) {
        failure = "no temporary folder or port for the relay";
        return nullptr;
    }
    const std::string directory = folder->path().toStdString();
    const std::string copy = directory + '/' + freshFileName();
    std::error_code error;
    std::filesystem::copy_file(executable, copy, error);
    if (error || !writeSettings(directory + "/Brivane.ini", port, boundPort(listener.get()),
                                showHex, moreSettings)) {
        failure = "could not copy the relay from " + executable;
        return nullptr;
    }
    std::vector<std::string> arguments{copy};
    std::map<std::string, std::string> environment;
    // The service needs no display. The window does, so without DISPLAY it is given Qt's offscreen
    // platform.
    if (frontEnd == FrontEnd::Service)
        arguments.emplace_back("--headless");
    else if (!std::getenv("DISPLAY"))
        environment["QT_QPA_PLATFORM"] = "offscreen";
    std::optional<Child> child = Child::start({arguments, environment, directory + "/relay.log"});
    if (!child) {
        failure = "could not start the relay";
        return nullptr;
    }
    // Plain `new`, because std::make_unique cannot reach the private constructor. From here on the
    // relay owns the folder.
    std::unique_ptr<RelayProcess> relay(new RelayProcess(
        std::move(folder), std::move(*child), std::move(listener), port, showHex, frontEnd));
    // A first device proves the listener is up; the link is opened together with it.
    Fd probe = relay->connectDevice(std::chrono::seconds(30));
    if (!probe.valid() || relay->link(std::chrono::seconds(10)) < 0) {
        failure = "the relay's service did not come up; its output is in " + relay->logPath();
        // The folder is taken back before `relay` is destroyed and told to stay, or the log named
        // in the message would be deleted with it. The message is built first, since logPath()
        // needs the folder still in place.
        folder = std::move(relay->m_folder);
        folder->setAutoRemove(false);
        return nullptr;
    }
    finishConnection(probe);
    return relay;
}

std::string RelayProcess::name() const {
    const char* hex = m_showHex ? " hex on" : " hex off";
    return (m_frontEnd == FrontEnd::Service ? "service" : "relay") + std::string(hex);
}

std::string RelayProcess::logPath() const {
    return folder() + "/relay.log";
}

std::string RelayProcess::folder() const {
    return m_folder->path().toStdString();
}

// A process killed by a signal reports 128 plus its number, so SIGKILL gives 137 and means that
// the grace period ran out. Any other status counts as ended by itself; no status at all does not.
bool RelayProcess::terminate(std::chrono::milliseconds grace) {
    m_child.stop(grace);
    const std::optional<int> status = m_child.waitFor(std::chrono::milliseconds(0));
    return status && *status != 128 + SIGKILL;
}

std::optional<Pair> RelayProcess::open(std::string& failure) {
    Pair pair;
    pair.device = connectDevice(std::chrono::seconds(10));
    // The pair owns its device socket but only borrows the link, which stays with this object.
    // That is why close() ends the device alone.
    pair.server = link(std::chrono::seconds(10));
    if (!pair.device.valid() || pair.server < 0) {
        failure = "could not connect a device through the relay";
        return std::nullopt;
    }
    return pair;
}

// The relay drops the device when it sees the end, before the next device connects: otherwise
// the server's bytes would go to the older, dying connection.
void RelayProcess::close(Pair& pair) {
    finishConnection(pair.device);
}

Fd RelayProcess::connectDevice(Clock::duration timeout) {
    return connectWithin(m_port, timeout, [this] { return m_child.running(); });
}

// A link already held is returned without waiting and without testing whether the relay still
// keeps it open, so dropLink() has to come first once the relay has closed it. The result is
// negative when no link arrives in time.
int RelayProcess::link(Clock::duration timeout) {
    if (!m_link.valid())
        m_link = acceptWithin(m_listener.get(), timeout);
    return m_link.get();
}

std::optional<double> RelayProcess::peakMiB() const {
    return PeakResidentMiB(m_child.pid());
}

std::optional<double> RelayProcess::residentMiB() const {
    return ResidentMiB(m_child.pid());
}
