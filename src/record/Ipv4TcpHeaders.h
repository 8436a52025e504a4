#pragma once

#include <QByteArrayView>
#include <array>

// One end of a TCP connection: an IPv4 address in host order and a port.
struct TcpEndpoint {
    quint32 address = 0;
    quint16 port = 0;
};

enum TcpFlag : quint8 { kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10 };

// The most payload one IPv4 packet can carry behind 20 bytes of IPv4 and 20 of TCP header.
inline constexpr qsizetype kMaxTcpPayload = 65535 - 40;
// The receive window every synthetic segment announces (no window scaling).
inline constexpr quint16 kTcpWindow = 65535;

// What one segment needs for its headers; the payload is at most kMaxTcpPayload bytes.
struct TcpSegmentFields {
    TcpEndpoint from;
    TcpEndpoint to;
    quint32 sequence = 0;
    quint32 acknowledgement = 0;
    quint8 flags = 0;
    quint16 ipId = 0;
};

// The IPv4 header (20 bytes, don't-fragment, TTL 64) and the TCP header (20 bytes, no options)
// of a segment carrying this payload, in network byte order with both checksums filled in.
std::array<char, 40> Ipv4TcpHeaders(const TcpSegmentFields& fields, QByteArrayView payload);
