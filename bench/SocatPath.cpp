/*
 * Puts a fresh socat process between a device connection and a listener that lives as long as the
 * path object. Opening and closing must alternate, since the process and the accepted socket are
 * kept as members for one pair at a time.
 */
#include "SocatPath.h"

#include "Net.h"
#include "ProcessStatus.h"

SocatPath::SocatPath(std::string dumpPath)
    : m_dumpPath(std::move(dumpPath)), m_listener(listenLoopback()) {}

std::optional<Pair> SocatPath::open(std::string& failure) {
    const std::uint16_t port = freePort();
    Child::Launch launch{{"socat"}, {}, m_dumpPath};
    if (!m_dumpPath.empty())
        launch.argv.push_back("-x");
    launch.argv.push_back("TCP-LISTEN:" + std::to_string(port) + ",reuseaddr");
    launch.argv.push_back("TCP:127.0.0.1:" + std::to_string(boundPort(m_listener.get())));
    m_socat = Child::start(launch);
    if (!m_socat) {
        failure = "socat could not be started";
        return std::nullopt;
    }
    Pair pair;
    pair.device =
        connectWithin(port, std::chrono::seconds(10), [this] { return m_socat->running(); });
    if (pair.device.valid())
        m_server = acceptWithin(m_listener.get(), std::chrono::seconds(10));
    // Also covers a failed device connection, as nothing was accepted then.
    if (!m_server.valid()) {
        failure = "socat did not connect the device to the stand-in";
        m_socat.reset();
        return std::nullopt;
    }
    // Only lent: `m_server` keeps ownership and closes the descriptor.
    pair.server = m_server.get();
    return pair;
}

void SocatPath::close(Pair& pair) {
    // Both ends are closed before the wait, because socat exits once its connection is over.
    m_server.reset();
    finishConnection(pair.device);
    if (m_socat)
        m_socat->waitFor(std::chrono::milliseconds(2000));
    m_socat.reset();
}

std::optional<double> SocatPath::peakMiB() const {
    if (!m_socat)
        return std::nullopt;
    return PeakResidentMiB(m_socat->pid());
}
