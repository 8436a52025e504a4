#pragma once

#include "common/PeerText.h"

#include <QMetaType>
#include <QtGlobal>

// The values a traffic event is made of, for whatever watches traffic (the recorder, the
// connections window, the control interface) without knowing the relay that emits them.

// Which side of the relay a connection belongs to.
enum class Leg { Device, Server };

// A block's way through one connection: read from its peer, or handed to its peer.
enum class Direction { FromPeer, ToPeer };

// How a connection ended.
enum class EndReason {
    ByPeer,       // the peer ended its sending (an orderly close)
    Reset,        // 10054
    TimedOut,     // 10060: keepalive probes or data left unacknowledged
    Error,        // any other error code
    Dropped,      // the user's start or stop closed it
    CutByFault,   // a fault ended it in order
    ResetByFault, // a fault reset it
    // The device and the link it belongs with end together: the one ended in order, or reset,
    // because the other did.
    EndedWithLink,
    ResetWithLink,
    EndedWithDevice,
    ResetWithDevice
};

// Where a block handed to a peer came from.
enum class BlockOrigin { Relayed, Typed };

// One connection of the relay. Its id is never reused while the program runs; a connection
// that was never established has none.
struct ConnectionInfo {
    quint64 id = 0;
    Leg leg = Leg::Device;
    PeerText local;
    PeerText remote;
};

Q_DECLARE_METATYPE(ConnectionInfo)
Q_DECLARE_METATYPE(Leg)
Q_DECLARE_METATYPE(Direction)
Q_DECLARE_METATYPE(EndReason)
Q_DECLARE_METATYPE(BlockOrigin)
