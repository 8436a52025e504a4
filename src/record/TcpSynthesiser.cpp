/*
 * Makes up the TCP packets that a connection's events would have produced. Each side keeps its
 * next sequence number and how much of it the other has acknowledged; open, pass and end all
 * advance these through emitSegment, so they must be called in the order of the events.
 */
#include "record/TcpSynthesiser.h"

#include <QHostAddress>

namespace {

TcpEndpoint endpointOf(const PeerText& end) {
    return {QHostAddress(end.address).toIPv4Address(), end.port};
}

// Initial sequence numbers that differ between connections and sides, the same on every run.
quint32 initialSequence(quint64 id, bool peer) {
    // Mixes the id by multiplying and shifting, with no random source; the added constant sets the
    // peer's number apart from the relay's.
    quint64 mixed = id * 0x9E3779B97F4A7C15ULL + (peer ? 0x5851F42D4C957F2DULL : 0);
    mixed ^= mixed >> 31;
    mixed *= 0xBF58476D1CE4E5B9ULL;
    mixed ^= mixed >> 29;
    return static_cast<quint32>(mixed);
}

} // namespace

TcpSynthesiser::TcpSynthesiser(const ConnectionInfo& connection)
    : m_peerOpens(connection.leg == Leg::Device) {
    m_peer.endpoint = endpointOf(connection.remote);
    m_relay.endpoint = endpointOf(connection.local);
    m_peer.nextSequence = initialSequence(connection.id, true);
    m_relay.nextSequence = initialSequence(connection.id, false);
    m_peer.acknowledged = m_peer.nextSequence;
    m_relay.acknowledged = m_relay.nextSequence;
}

void TcpSynthesiser::emitSegment(bool fromPeer, quint8 flags, QByteArrayView payload,
                                 std::vector<SyntheticPacket>& packets) {
    Side& sender = sideOf(fromPeer);
    Side& receiver = sideOf(!fromPeer);
    TcpSegmentFields fields;
    fields.from = sender.endpoint;
    fields.to = receiver.endpoint;
    fields.sequence = sender.nextSequence;
    fields.flags = flags;
    fields.ipId = sender.ipId++;
    // Only the opening SYN goes without an acknowledgement, as nothing has come from the other
    // side yet.
    if (flags & kAck) {
        fields.acknowledgement = receiver.nextSequence;
        receiver.acknowledged = receiver.nextSequence;
    }
    sender.nextSequence += static_cast<quint32>(payload.size());
    // SYN and FIN each use up one sequence number, as TCP demands. A SYN at 1000 is followed by
    // data from 1001; 12 bytes then move the number to 1013.
    if (flags & (kSyn | kFin))
        ++sender.nextSequence;
    // The packet only views the payload, so the caller's bytes must outlive the packets.
    packets.push_back({fromPeer, Ipv4TcpHeaders(fields, payload), payload});
}

void TcpSynthesiser::open(std::vector<SyntheticPacket>& packets) {
    packets.clear();
    emitSegment(m_peerOpens, kSyn, {}, packets);
    emitSegment(!m_peerOpens, kSyn | kAck, {}, packets);
    emitSegment(m_peerOpens, kAck, {}, packets);
}

void TcpSynthesiser::pass(Direction direction, QByteArrayView bytes,
                          std::vector<SyntheticPacket>& packets) {
    packets.clear();
    const bool fromPeer = direction == Direction::FromPeer;
    const Side& sender = sideOf(fromPeer);
    // An empty block makes no packet. One of kMaxTcpPayload + 1 bytes makes two, the second with a
    // single byte and the PSH flag.
    for (qsizetype offset = 0; offset < bytes.size(); offset += kMaxTcpPayload) {
        const QByteArrayView segment =
            bytes.sliced(offset).first(std::min<qsizetype>(kMaxTcpPayload, bytes.size() - offset));
        // Unsigned subtraction stays right when the sequence number has wrapped past 32 bits.
        const quint32 unacknowledged = sender.nextSequence - sender.acknowledged;
        // Reaching the window exactly counts as full: with 100 bytes open, a segment of kTcpWindow
        // - 100 gets the acknowledgement first, one byte less does not. That acknowledgement
        // updates sender.acknowledged for the next round.
        if (unacknowledged + static_cast<quint32>(segment.size()) >= kTcpWindow)
            emitSegment(!fromPeer, kAck, {}, packets);
        const bool last = offset + segment.size() == bytes.size();
        emitSegment(fromPeer, last ? kPsh | kAck : kAck, segment, packets);
    }
}

void TcpSynthesiser::end(EndReason reason, std::vector<SyntheticPacket>& packets) {
    packets.clear();
    switch (reason) {
    case EndReason::ByPeer:
        emitSegment(true, kFin | kAck, {}, packets);
        emitSegment(false, kFin | kAck, {}, packets);
        emitSegment(true, kAck, {}, packets);
        break;
    case EndReason::Reset:
        emitSegment(true, kRst | kAck, {}, packets);
        break;
    case EndReason::TimedOut:
    case EndReason::Error:
    case EndReason::ResetByFault:
    case EndReason::ResetWithLink:
    case EndReason::ResetWithDevice:
        emitSegment(false, kRst | kAck, {}, packets);
        break;
    case EndReason::Dropped:
    case EndReason::CutByFault:
    case EndReason::EndedWithLink:
    case EndReason::EndedWithDevice:
        emitSegment(false, kFin | kAck, {}, packets);
        emitSegment(true, kAck, {}, packets);
        break;
    }
}
