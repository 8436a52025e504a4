#pragma once

#include "common/TrafficParts.h"
#include "fault/FaultSpec.h"

#include <QMetaType>
#include <QString>

// What a fault did: it began to act on a connection (or, for the link being held down and
// devices being refused, on the service), acted (a cut, a reset, a corrupted block, the link
// taken down or brought back, a device refused), or stopped acting.
enum class FaultStep { Started, Acted, Ended };

struct FaultEvent {
    QString name;
    FaultKind kind = FaultKind::Latency;
    FaultStep step = FaultStep::Started;
    // The connection it acts on; id 0 for a fault of the whole service.
    ConnectionInfo connection;
    // The fault and what it did, as the panes show it.
    QString text;
};

Q_DECLARE_METATYPE(FaultEvent)
