/*
 * Drives many loopback devices from one thread with non-blocking sockets and poll, and checks each
 * block that reaches the server end. connect comes first, and once per Crowd; findFirst can then
 * ask which device the relay answers, and leave followed by newcomerIsServed checks that a later
 * device takes over. Both connect and newcomerIsServed pass arriving bytes through readFrom to
 * take, which marks the blocks in m_arrived. These marks and the count of delivered blocks last
 * from one call to the next.
 */
#include "Crowd.h"

#include "RelayProcess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr std::size_t kBlockSize = 64;
constexpr std::uint32_t kCrowdSeed = 3;
constexpr std::size_t kProbeSize = 32;

using Block = std::array<char, kBlockSize>;

// Device 3, for example, gets pattern bytes 192 to 255 with the first four replaced by its number.
// The number is in the machine's own byte order, which is enough because take reads it back in the
// same process.
Block blockOf(std::uint32_t index, const Pattern& pattern) {
    Block block{};
    std::memcpy(block.data(), pattern.at(std::uint64_t{index} * kBlockSize), kBlockSize);
    std::memcpy(block.data(), &index, sizeof index);
    return block;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps poll's timeout between 0 and most: 250 ms left with a most of 100 gives 100, and a passed
// deadline gives 0. A negative timeout would make poll wait without end.
int millisLeft(Clock::time_point deadline, int most) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, most));
}

Fd startConnect(std::uint16_t port, std::string& failure) {
    Fd device(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!device.valid()) {
        failure = std::string("no socket for a device: ") + std::strerror(errno);
        return device;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal answer of a non-blocking connect; how the attempt ended is read
    // later from SO_ERROR.
    if (::connect(device.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        // The text is made before the reset, because closing the socket could change errno.
        failure = std::string("a device could not start to connect: ") + std::strerror(errno);
        device.reset();
    }
    return device;
}

// Sends a whole small block on a socket that takes it at once or within the deadline.
bool sendWhole(int descriptor, const char* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0 && Clock::now() < deadline) {
        pollfd waiting{descriptor, POLLOUT, 0};
        ::poll(&waiting, 1, millisLeft(deadline, 100));
        // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE, which would
        // end the benchmark. EAGAIN and EINTR just lead to another round, so the result of poll
        // need not be looked at.
        const ssize_t sent = ::send(descriptor, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
    }
    return size == 0;
}

} // namespace

Crowd::Crowd(int devices)
    : m_size(devices), m_pattern(kCrowdSeed), m_arrived(static_cast<std::size_t>(devices) + 1) {}

CrowdOutcome Crowd::connect(std::uint16_t port, BlockArrival arrival, int server,
                            Clock::duration longest) {
    CrowdOutcome outcome;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + longest;
    // The accept loop below runs until accept4 finds nobody waiting, so the listener must not
    // block.
    if (arrival == BlockArrival::Listener)
        ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
    m_devices.reserve(static_cast<std::size_t>(m_size));
    // Stops at the first device that fails. The invalid Fd it leaves in the list is not polled
    // here, since the failure also keeps the main loop from starting.
    for (int index = 0; index < m_size && outcome.failure.empty(); ++index)
        m_devices.push_back(startConnect(port, outcome.failure));
    std::vector<bool> sent(m_devices.size());
    std::vector<pollfd> watched;
    // The device of each watched slot from firstDevice on.
    std::vector<std::size_t> deviceOf;
    while (outcome.failure.empty() && m_delivered < m_size && Clock::now() < deadline) {
        // Rebuilt each round, as connections come and go and devices finish sending. The order is
        // the server, the accepted connections, then the devices still to send. With two accepted
        // and device 0 of three done, firstDevice is 3, deviceOf holds 1 and 2, and slot 4 means
        // device 2.
        watched.clear();
        deviceOf.clear();
        watched.push_back({server, POLLIN, 0});
        for (const Fd& accepted : m_accepted)
            watched.push_back({accepted.get(), POLLIN, 0});
        const std::size_t firstDevice = watched.size();
        for (std::size_t index = 0; index < m_devices.size(); ++index) {
            if (sent[index])
                continue;
            watched.push_back({m_devices[index].get(), POLLOUT, 0});
            deviceOf.push_back(index);
        }
        if (::poll(watched.data(), watched.size(), millisLeft(deadline, 20)) <= 0)
            continue;
        // The slots hold copies of the descriptors, so m_accepted may grow or shrink during this
        // pass without upsetting them.
        for (std::size_t slot = 0; slot < watched.size() && outcome.failure.empty(); ++slot) {
            const pollfd& ready = watched[slot];
            if (ready.revents == 0)
                continue;
            // A listener in slot 0 is accepted from, while a link in the same slot falls to the
            // next branch and is read.
            if (slot == 0 && arrival == BlockArrival::Listener) {
                for (Fd taken(::accept4(server, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
                     taken.valid();
                     taken = Fd(::accept4(server, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)))
                    m_accepted.push_back(std::move(taken));
            } else if (slot < firstDevice) {
                readFrom(ready.fd, outcome.failure);
            } else {
                const std::size_t index = deviceOf[slot - firstDevice];
                // A socket wakes poll when its connect ends, well or badly, and SO_ERROR tells
                // which.
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(ready.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    outcome.failure = "device " + std::to_string(index) +
                                      " could not connect: " + std::strerror(error);
                    break;
                }
                const Block block = blockOf(static_cast<std::uint32_t>(index), m_pattern);
                if (!sendWhole(ready.fd, block.data(), block.size(), deadline)) {
                    outcome.failure = "device " + std::to_string(index) + " could not send";
                    break;
                }
                sent[index] = true;
                // A device is counted after its block is sent, so the time recorded for the last
                // one includes that send.
                if (++outcome.connected == m_size)
                    outcome.allConnectedSeconds = secondsSince(start);
            }
        }
    }
    outcome.delivered = m_delivered;
    outcome.seconds = secondsSince(start);
    // When blocks are missing the optional stays empty, while seconds still tells how long the
    // wait lasted.
    if (m_delivered == m_size)
        outcome.allDeliveredSeconds = outcome.seconds;
    return outcome;
}

// Does one read without waiting. A false result comes with the failure text set: connect looks at
// the text, newcomerIsServed at the result.
bool Crowd::readFrom(int source, std::string& failure) {
    std::array<char, std::size_t{64} * 1024> buffer{};
    const ssize_t got = ::recv(source, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0)
        return take(source, buffer.data(), static_cast<std::size_t>(got), failure);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    // A device straight to the server may end after its block; the relay's link must not.
    const auto accepted = std::find_if(m_accepted.begin(), m_accepted.end(),
                                       [&](const Fd& fd) { return fd.get() == source; });
    if (accepted != m_accepted.end()) {
        m_accepted.erase(accepted);
        return true;
    }
    failure = "the server end's connection ended";
    return false;
}

bool Crowd::take(int source, const char* data, std::size_t size, std::string& failure) {
    // TCP keeps no block boundaries, so each connection has its own remainder. If 100 bytes
    // arrive, one block is checked and 36 bytes stay; the next 28 complete the second block.
    std::string& partial = m_partial[source];
    partial.append(data, size);
    std::size_t used = 0;
    for (; partial.size() - used >= kBlockSize; used += kBlockSize) {
        std::uint32_t index = 0;
        std::memcpy(&index, partial.data() + used, sizeof index);
        // The range check has to come first, since a damaged number could lie outside m_arrived.
        if (index >= m_arrived.size() || m_arrived[index] ||
            std::memcmp(blockOf(index, m_pattern).data(), partial.data() + used, kBlockSize) != 0) {
            failure = "a block arrived that no device sent, or twice, or altered (after " +
                      std::to_string(m_delivered) + " whole blocks)";
            return false;
        }
        m_arrived[index] = true;
        ++m_delivered;
    }
    partial.erase(0, used);
    return true;
}

std::optional<int> Crowd::findFirst(int link, Clock::duration patience, std::string& why,
                                    bool& timedOut) {
    timedOut = false;
    const Clock::time_point deadline = Clock::now() + patience;
    const char* probe = m_pattern.at(0);
    if (!sendWhole(link, probe, kProbeSize, deadline)) {
        why = "the server could not send to the relay";
        return std::nullopt;
    }
    std::vector<pollfd> watched;
    for (const Fd& device : m_devices)
        watched.push_back({device.get(), POLLIN, 0});
    while (Clock::now() < deadline) {
        if (::poll(watched.data(), watched.size(), millisLeft(deadline, 100)) <= 0)
            continue;
        // poll reported at least one entry, so the search cannot come up empty. If several are
        // ready, the lowest device number is taken; positions here match those in m_devices.
        const auto ready = std::find_if(watched.begin(), watched.end(),
                                        [](const pollfd& entry) { return entry.revents != 0; });
        const int index = static_cast<int>(ready - watched.begin());
        std::array<char, kProbeSize> answer{};
        std::size_t received = 0;
        while (received < kProbeSize && Clock::now() < deadline) {
            pollfd waiting{ready->fd, POLLIN, 0};
            ::poll(&waiting, 1, millisLeft(deadline, 100));
            const ssize_t got =
                ::recv(ready->fd, answer.data() + received, kProbeSize - received, MSG_DONTWAIT);
            // A closed connection wakes poll as well, and shows itself here by a recv of 0 bytes.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                why = "device " + std::to_string(index) + "'s connection ended";
                return std::nullopt;
            }
            received += got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        if (std::memcmp(answer.data(), probe, kProbeSize) != 0) {
            why = "the server's block reached device " + std::to_string(index) + " altered";
            return std::nullopt;
        }
        return index;
    }
    why = "the server's block reached no device within the patience allowed";
    // Set only when no device showed anything in time, so the caller can tell silence from a
    // broken or altered exchange.
    timedOut = true;
    return std::nullopt;
}

// The marks in m_arrived stay, so a block of a departed device that came a second time would still
// be noticed.
void Crowd::leave() {
    m_devices.clear();
    m_accepted.clear();
}

bool Crowd::newcomerIsServed(RelayProcess& relay, int link, Clock::duration patience,
                             std::string& why) {
    // Taken before connecting, so the time spent on the connect also counts against the exchange
    // that follows.
    const Clock::time_point deadline = Clock::now() + patience;
    Fd newcomer = relay.connectDevice(patience);
    if (!newcomer.valid()) {
        why = "no device could connect after all had left";
        return false;
    }
    // The number after the last device's: with 100 devices, numbered 0 to 99, the newcomer is 100
    // and uses the extra place in m_arrived.
    const auto index = static_cast<std::uint32_t>(m_size);
    const Block block = blockOf(index, m_pattern);
    if (!sendWhole(newcomer.get(), block.data(), block.size(), deadline)) {
        why = "the device that came after all had left could not send";
        return false;
    }
    // The server answers only after this block has come through, which shows that the relay is
    // already serving the newcomer.
    while (!m_arrived[index] && Clock::now() < deadline) {
        pollfd waiting{link, POLLIN, 0};
        if (::poll(&waiting, 1, millisLeft(deadline, 100)) == 1 && !readFrom(link, why))
            return false;
    }
    if (!m_arrived[index]) {
        why = "the block of the device that came after all had left never reached the server";
        return false;
    }
    // Starts 64 bytes into the pattern, away from the bytes findFirst sends, which start at 0.
    const char* answer = m_pattern.at(kBlockSize);
    if (!sendWhole(link, answer, kProbeSize, deadline)) {
        why = "the server could not send to the relay";
        return false;
    }
    std::array<char, kProbeSize> received{};
    std::size_t got = 0;
    while (got < kProbeSize && Clock::now() < deadline) {
        const std::optional<std::size_t> some =
            recvSome(newcomer.get(), received.data() + got, kProbeSize - got);
        // An ended connection leaves the count short, and the check below reports it.
        if (!some)
            break;
        got += *some;
    }
    if (got < kProbeSize || std::memcmp(received.data(), answer, kProbeSize) != 0) {
        why = "the server's block did not reach the only connected device: a device that had "
              "left was still taken for the first";
        return false;
    }
    return true;
}
