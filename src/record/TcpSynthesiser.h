#pragma once

#include "common/TrafficParts.h"
#include "record/Ipv4TcpHeaders.h"

#include <QByteArrayView>
#include <array>
#include <vector>

// One synthetic packet: its headers and the payload they describe (a view into the block).
struct SyntheticPacket {
    bool fromPeer = false;
    std::array<char, 40> headers{};
    QByteArrayView payload;
};

// The TCP packets of one of the relay's connections, made up from its events so that a capture
// reader follows the stream: the handshake (the device opens a device connection, the relay
// opens the link's), the bytes of every block with sequence and acknowledgement numbers that
// advance by their length (a block longer than one IPv4 packet can carry is split), and the end
// as it happened. Every segment acknowledges all the other side has sent; before a segment
// would fill the receiver's window, the receiver acknowledges first, so a reader never sees a
// full window or a segment it has not seen acknowledged.
class TcpSynthesiser final {
public:
    explicit TcpSynthesiser(const ConnectionInfo& connection);

    // Each call replaces the packets with those of the event, in the order they go out.
    void open(std::vector<SyntheticPacket>& packets);
    void pass(Direction direction, QByteArrayView bytes, std::vector<SyntheticPacket>& packets);
    // The peer's orderly end: its FIN, the relay's FIN once it has sent what waited, the last
    // ACK. A reset is the peer's RST; a time-out or another error, the relay's RST; a drop by
    // the user's start or stop, the relay's FIN acknowledged by the peer.
    void end(EndReason reason, std::vector<SyntheticPacket>& packets);

private:
    struct Side {
        TcpEndpoint endpoint;
        quint32 nextSequence = 0;
        // The highest of this side's sequence numbers the other side has acknowledged.
        quint32 acknowledged = 0;
        quint16 ipId = 0;
    };

    Side& sideOf(bool fromPeer) { return fromPeer ? m_peer : m_relay; }
    void emitSegment(bool fromPeer, quint8 flags, QByteArrayView payload,
                     std::vector<SyntheticPacket>& packets);

    Side m_peer;
    Side m_relay;
    bool m_peerOpens;
};
