/*
 * Builds IPv4 loopback sockets and moves bytes over them with calls that give up after a short
 * wait. Connections from acceptWithin and connectWithin pass through configurePeer, which sets the
 * timeouts that let sendSome and recvSome tell a quiet connection from an ended one. A listener
 * comes from listenLoopback, and boundPort then tells the port a peer has to connect to. Socket
 * failures show up as an invalid Fd, a zero port or an empty optional.
 */
#include "Net.h"

#include "LoopbackPortClaims.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Small messages go out at once (the round-trip figures would otherwise measure Nagle's
// algorithm), and every call returns within kIoTimeout.
void configurePeer(int descriptor) {
    const int one = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(kIoTimeout).count();
    // Splits the time into whole seconds and the rest: 100 ms is 100000 microseconds, which gives
    // 0 seconds and 100000 microseconds.
    const timeval timeout{micros / 1'000'000, micros % 1'000'000};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool isTimeout(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Rounds down to whole milliseconds and stops at 0, because poll takes a negative timeout as a
// wait without end.
int millisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

} // namespace

Fd listenLoopback(int backlog) {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid())
        return {};
    const int one = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 lets the system choose; boundPort reads the choice back.
    const sockaddr_in address = loopbackAddress(0);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), backlog) != 0)
        return {};
    return listener;
}

std::uint16_t boundPort(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::uint16_t peerPort(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::uint16_t freePort() {
    return ClaimLoopbackPort();
}

Fd acceptWithin(int listener, Clock::duration timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // Polls at least once, so a connection already waiting is taken even with a zero timeout. A
    // failed poll or accept goes round again with the time that remains.
    do {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, millisLeft(deadline)) == 1) {
            Fd accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (accepted.valid()) {
                configurePeer(accepted.get());
                return accepted;
            }
        }
    } while (Clock::now() < deadline);
    return {};
}

Fd connectWithin(std::uint16_t port, Clock::duration timeout,
                 const std::function<bool()>& keepTrying) {
    const Clock::time_point deadline = Clock::now() + timeout;
    const sockaddr_in address = loopbackAddress(port);
    while (true) {
        // Each attempt gets a fresh socket, since one whose connect failed cannot be relied on for
        // another try.
        Fd connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connection.valid() &&
            ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address),
                      sizeof address) == 0) {
            configurePeer(connection.get());
            return connection;
        }
        if (Clock::now() >= deadline || !keepTrying())
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void useBoundedCalls(int descriptor) {
    // On a non-blocking socket the timeouts set below would have no effect and calls would return
    // at once.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    configurePeer(descriptor);
}

std::optional<std::size_t> sendSome(int descriptor, const char* data, std::size_t size) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process.
    const ssize_t sent = ::send(descriptor, data, size, MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<std::size_t>(sent);
    if (isTimeout(errno))
        return 0;
    return std::nullopt;
}

std::optional<std::size_t> recvSome(int descriptor, char* data, std::size_t size) {
    const ssize_t received = ::recv(descriptor, data, size, 0);
    // A recv of 0 means the far end has closed, so it falls through to the empty result; callers
    // see 0 only for a timeout or an interruption.
    if (received > 0)
        return static_cast<std::size_t>(received);
    if (received < 0 && isTimeout(errno))
        return 0;
    return std::nullopt;
}

void finishConnection(Fd& connection) {
    if (!connection.valid())
        return;
    ::shutdown(connection.get(), SHUT_WR);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    // A timed-out recvSome yields an optional holding 0, which still tests true, so the loop ends
    // only at the far end's close, an error or the deadline.
    char sink[4096];
    while (Clock::now() < deadline && recvSome(connection.get(), sink, sizeof sink))
        ;
    connection.reset();
}
