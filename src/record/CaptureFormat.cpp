/*
 * Turns records into pcapng blocks appended to the caller's buffer. A connection's event runs
 * through its own stream, found by connection id, which puts synthetic TCP packets into the shared
 * packet list; that list is then written out under the event's time. Events that belong to no
 * stream become text events. The file header has to come first in a file, since packets refer to
 * its interfaces by number.
 */
#include "record/CaptureFormat.h"

#include "record/Pcapng.h"
#include "record/RecordText.h"

namespace {

// A pcapng interface is known by the position of its description within the section, so these
// numbers must match the order in which appendFileHeader writes them.
constexpr quint32 kDevicesInterface = 0;
constexpr quint32 kUpstreamInterface = 1;
constexpr quint32 kEventsInterface = 2;

quint32 interfaceOf(const ConnectionInfo& connection) {
    return connection.leg == Leg::Device ? kDevicesInterface : kUpstreamInterface;
}

} // namespace

void CaptureFormat::appendFileHeader(QByteArray& out, const QString& application) const {
    Pcapng::AppendSectionHeader(out, application);
    Pcapng::AppendInterfaceDescription(out, Pcapng::LinkType::Ipv4, QStringLiteral("devices"),
                                       QStringLiteral("device connections"));
    Pcapng::AppendInterfaceDescription(out, Pcapng::LinkType::Ipv4, QStringLiteral("upstream"),
                                       QStringLiteral("link to the forwarding server"));
    Pcapng::AppendInterfaceDescription(out, Pcapng::LinkType::UpperPdu, QStringLiteral("events"),
                                       QStringLiteral("relay events without a packet"));
}

// A connection that was open before the recording began starts where its first event finds it.
TcpSynthesiser& CaptureFormat::streamOf(const ConnectionInfo& connection) {
    // try_emplace builds a stream when the id has none and otherwise returns the existing one,
    // whose state carries on.
    return m_streams.try_emplace(connection.id, connection).first->second;
}

void CaptureFormat::appendPackets(QByteArray& out, const ConnectionInfo& connection, qint64 timeUs,
                                  const QString& comment) {
    for (std::size_t index = 0; index < m_packets.size(); ++index) {
        const SyntheticPacket& packet = m_packets[index];
        const QByteArrayView headers(packet.headers.data(),
                                     static_cast<qsizetype>(packet.headers.size()));
        // The comment goes on the first packet alone, so an ending that takes several packets
        // shows its text once.
        Pcapng::AppendEnhancedPacket(
            out, interfaceOf(connection), timeUs, {headers, packet.payload},
            packet.fromPeer ? Pcapng::Direction::Inbound : Pcapng::Direction::Outbound,
            index == 0 ? comment : QString());
    }
}

void CaptureFormat::append(QByteArray& out, const Record& record) {
    if (const auto* opened = std::get_if<Record::ConnectionOpened>(&record.event)) {
        // A stream left under this id would be picked up again by streamOf; erasing it makes the
        // connection start afresh.
        m_streams.erase(opened->connection.id);
        streamOf(opened->connection).open(m_packets);
        appendPackets(out, opened->connection, record.timeUs, QString());
    } else if (const auto* block = std::get_if<Record::BlockPassed>(&record.event)) {
        streamOf(block->connection).pass(block->direction, block->bytes, m_packets);
        appendPackets(out, block->connection, record.timeUs, QString());
    } else if (const auto* ended = std::get_if<Record::ConnectionEnded>(&record.event)) {
        streamOf(ended->connection).end(ended->reason, m_packets);
        appendPackets(out, ended->connection, record.timeUs, RecordText(record.event));
        m_streams.erase(ended->connection.id);
    } else {
        Pcapng::AppendTextEvent(out, kEventsInterface, record.timeUs, RecordText(record.event));
    }
}
