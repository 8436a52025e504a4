#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <initializer_list>

// Blocks of a pcapng file, appended to a buffer in little-endian order: one section header,
// then the interface descriptions, then packets of those interfaces. Time stamps are in
// microseconds since the epoch (every interface says so in its if_tsresol option).
namespace Pcapng {

enum class LinkType : quint16 {
    Ipv4 = 228,     // raw IPv4 packets, no link-layer header
    UpperPdu = 252, // Wireshark's exported PDUs: tags naming a dissector, then its bytes
};

// The epb_flags direction bits, seen from the capturing host.
enum class Direction : quint32 { Inbound = 1, Outbound = 2 };

void AppendSectionHeader(QByteArray& out, const QString& application);
void AppendInterfaceDescription(QByteArray& out, LinkType linkType, const QString& name,
                                const QString& description);

// A packet whose bytes are the parts one after the other; the comment is left out when empty.
void AppendEnhancedPacket(QByteArray& out, quint32 interfaceId, qint64 timeUs,
                          std::initializer_list<QByteArrayView> parts, Direction direction,
                          const QString& comment);

// An event without a packet: an exported PDU handed to Wireshark's line-based text dissector,
// shown under the protocol name "relay", with the text also as the packet's comment, so that
// it appears in the expert information's comments and in the packet list beside the traffic.
void AppendTextEvent(QByteArray& out, quint32 interfaceId, qint64 timeUs, const QString& text);

} // namespace Pcapng
