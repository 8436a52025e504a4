#include "LoopbackPortClaims.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Below it lie the ports that services on a developer's machine commonly take.
constexpr int kFirstClaimable = 20000;
constexpr int kLastPort = 65535;

struct PortRange {
    int first = 0;
    int last = -1;
};

PortRange localEndRange() {
    PortRange range{32768, 60999};
    std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
    file >> range.first >> range.last;
    return range;
}

// Where the system's range leaves no port above kFirstClaimable, the locks still keep tests
// apart, though a connect may then meet itself.
std::vector<int> claimablePorts() {
    const PortRange local = localEndRange();
    std::vector<int> ports;
    for (int port = kFirstClaimable; port <= kLastPort; ++port)
        if (port < local.first || port > local.last)
            ports.push_back(port);
    if (ports.empty())
        for (int port = kFirstClaimable; port <= kLastPort; ++port)
            ports.push_back(port);
    return ports;
}

// One folder per user: the lock files of one user's tests are theirs alone.
std::string lockFolder() {
    const std::string folder = "/tmp/tcp-device-relay-test-ports-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

// The port's lock, held by the returned descriptor, or -1 when another process holds it.
int lockPort(const std::string& folder, int port) {
    const std::string path = folder + '/' + std::to_string(port);
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return -1;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Whether a listener could open on the port now; one in use by a program outside the tests,
// or ending connections of an earlier run, would refuse it.
bool isFree(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound =
        ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return bound;
}

} // namespace

std::uint16_t ClaimLoopbackPort() {
    static const std::vector<int> candidates = claimablePorts();
    static const std::string folder = lockFolder();
    std::random_device seed;
    const std::size_t start =
        std::uniform_int_distribution<std::size_t>(0, candidates.size() - 1)(seed);
    for (std::size_t tried = 0; tried < candidates.size(); ++tried) {
        const int port = candidates[(start + tried) % candidates.size()];
        const int lock = lockPort(folder, port);
        if (lock < 0)
            continue;
        if (isFree(port))
            return static_cast<std::uint16_t>(port); // the lock stays open until the process ends
        ::close(lock);
    }
    return 0;
}
