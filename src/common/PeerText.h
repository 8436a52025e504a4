#pragma once

#include <QString>
#include <QtGlobal>

// The remote end of a connection: dotted-decimal IPv4 address and port. A connection that was
// never established has the empty address and port 0.
struct PeerText {
    QString address;
    quint16 port = 0;

    bool operator==(const PeerText&) const = default;
};
