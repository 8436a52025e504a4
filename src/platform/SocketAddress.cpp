/*
 * Converts between host-order numbers and the network-order fields of sockaddr_in, both to build
 * addresses and to read back those the system reports for a descriptor.
 */
#include "platform/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

sockaddr_in AnyIPv4(quint16 port) {
    return IPv4Address(INADDR_ANY, port);
}

sockaddr_in IPv4Address(quint32 hostOrderAddress, quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    return address;
}

PeerText PeerOf(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return {QString::fromLatin1(text), ntohs(address.sin_port)};
}

// For a socket bound to port 0 this gives the port the system chose; a failed query gives 0.
quint16 LocalPortOf(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

PeerText LocalAddressOf(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return PeerOf(address);
}

void SetNoDelay(int descriptor) {
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::optional<quint32> ParseNumericAddress(const QString& text) {
    in_addr address{};
    if (text.isEmpty() || ::inet_aton(text.toLatin1().constData(), &address) == 0)
        return std::nullopt;
    return ntohl(address.s_addr);
}
