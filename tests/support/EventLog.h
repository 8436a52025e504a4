#pragma once

#include "relay/RelayEvents.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

// Everything a relay's RelayEvents said: one line per event other than a block ("opened
// device 127.0.0.1:50412", "ended server reset 10054", ...), and the bytes of the blocks per
// connection and direction.
class EventLog final : public QObject {
    Q_OBJECT

public:
    explicit EventLog(RelayEvents& events);

    QStringList lines;
    QList<ConnectionInfo> opened;
    QHash<quint64, QByteArray> fromPeer;
    QHash<quint64, QByteArray> toPeer;
    // The origin of every block handed to a peer, in order.
    QList<BlockOrigin> toPeerOrigins;
    QList<FaultEvent> faults;

    // The connections opened on a leg, in order.
    QList<ConnectionInfo> openedOn(Leg leg) const;
    qint64 bytesFromPeers(Leg leg) const;

    static QString textOf(const PeerText& peer);
};
