#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

struct PeerText;

// The lines both sides of the relay write, built by plain concatenation.

// An event of a connection: event text, peer address, " ", peer port, time.
QString EventLine(QStringView event, const PeerText& peer);
// An error of a connection: "error ", peer address, " ", error code, time.
QString ErrorLine(const PeerText& peer, int errorCode);
// The first line of a block: its heading followed directly by the time.
QString BlockHeading(QStringView heading);
// A peer caption of a label: prefix, address, ":", port.
QString PeerCaption(QStringView prefix, const PeerText& peer);
