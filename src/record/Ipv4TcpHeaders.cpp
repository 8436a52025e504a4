/*
 * Builds the 40 bytes of IPv4 and TCP header that precede a payload. The fields are written at
 * their fixed offsets, and both checksums come from the same word sum, which is folded and
 * complemented at the end. Each checksum is computed while its own field is still zero and after
 * the fields it covers are set.
 */
#include "record/Ipv4TcpHeaders.h"

#include <QtEndian>
#include <cstring>

namespace {

constexpr quint8 kTcpProtocol = 6;
constexpr quint8 kTimeToLive = 64;
constexpr quint16 kDontFragment = 0x4000;
constexpr qsizetype kIpHeader = 20;
constexpr qsizetype kTcpHeader = 20;

// The ones' complement sum of 16-bit big-endian words, folded later; an odd last byte counts
// as the high half of a word.
quint64 sumWords(QByteArrayView bytes, quint64 sum = 0) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype pairs = bytes.size() / 2;
    for (qsizetype index = 0; index < pairs; ++index)
        sum += (quint32{data[2 * index]} << 8) | data[2 * index + 1];
    if (bytes.size() % 2 != 0)
        sum += quint32{data[bytes.size() - 1]} << 8;
    return sum;
}

// One pass may carry again, hence the loop: 0x1FFFF folds to 0x10000, then to 0x0001, and the
// result is 0xFFFE.
quint16 foldedComplement(quint64 sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<quint16>(~sum & 0xFFFF);
}

void put16(char* at, quint16 value) {
    qToBigEndian(value, at);
}

void put32(char* at, quint32 value) {
    qToBigEndian(value, at);
}

} // namespace

std::array<char, 40> Ipv4TcpHeaders(const TcpSegmentFields& fields, QByteArrayView payload) {
    std::array<char, 40> headers{};
    char* ip = headers.data();
    // Version 4 in the high half, and a header length of 5 words of 4 bytes in the low half.
    ip[0] = 0x45;
    put16(ip + 2, static_cast<quint16>(kIpHeader + kTcpHeader + payload.size()));
    put16(ip + 4, fields.ipId);
    put16(ip + 6, kDontFragment);
    ip[8] = static_cast<char>(kTimeToLive);
    ip[9] = static_cast<char>(kTcpProtocol);
    put32(ip + 12, fields.from.address);
    put32(ip + 16, fields.to.address);
    put16(ip + 10, foldedComplement(sumWords(QByteArrayView(ip, kIpHeader))));

    char* tcp = ip + kIpHeader;
    put16(tcp, fields.from.port);
    put16(tcp + 2, fields.to.port);
    put32(tcp + 4, fields.sequence);
    put32(tcp + 8, fields.acknowledgement);
    // The header length in 4-byte words sits in the high half: 20 / 4 = 5 gives 0x50.
    tcp[12] = static_cast<char>((kTcpHeader / 4) << 4);
    tcp[13] = static_cast<char>(fields.flags);
    put16(tcp + 14, kTcpWindow);

    // The pseudo-header: both addresses, the protocol and the TCP length.
    std::array<char, 12> pseudo{};
    std::memcpy(pseudo.data(), ip + 12, 8);
    pseudo[9] = static_cast<char>(kTcpProtocol);
    put16(pseudo.data() + 10, static_cast<quint16>(kTcpHeader + payload.size()));
    quint64 sum = sumWords(QByteArrayView(pseudo.data(), pseudo.size()));
    // Parts can be summed in turn because the 12 and 20 bytes before the payload are even; an
    // odd-sized part is only right as the last one.
    sum = sumWords(QByteArrayView(tcp, kTcpHeader), sum);
    sum = sumWords(payload, sum);
    put16(tcp + 16, foldedComplement(sum));
    return headers;
}
