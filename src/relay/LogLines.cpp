/*
 * Joins texts and peer data into log lines and captions; the lines end with what TimeSuffix()
 * gives at the call, while a caption carries no time.
 */
#include "relay/LogLines.h"

#include "common/PeerText.h"
#include "common/TimeSuffix.h"

QString EventLine(QStringView event, const PeerText& peer) {
    // No separator is put between event and address, so the event text must bring its own.
    return event.toString() + peer.address + QLatin1Char(' ') + QString::number(peer.port) +
           TimeSuffix();
}

QString ErrorLine(const PeerText& peer, int errorCode) {
    return QStringLiteral("error ") + peer.address + QLatin1Char(' ') + QString::number(errorCode) +
           TimeSuffix();
}

QString BlockHeading(QStringView heading) {
    return heading.toString() + TimeSuffix();
}

QString PeerCaption(QStringView prefix, const PeerText& peer) {
    return prefix.toString() + peer.address + QLatin1Char(':') + QString::number(peer.port);
}
