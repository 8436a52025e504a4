#pragma once

#include "common/PeerText.h"
#include "relay/ConnectionLedger.h"

#include <QString>

// The short texts of the connections window and the counters.

// "mm-dd hh:nn:ss" of a time in microseconds since the epoch, local time, as the panes write it.
QString EventTimeText(qint64 timeUs);
// "address:port".
QString PeerAddressText(const PeerText& peer);
// The link's state; with blocks waiting for an attempt, how many.
QString LinkStateText(const LinkStatus& link);
// An error code and, where it is one of the usual ones, what it means.
QString ErrorCodeText(int errorCode);
// How a connection ended.
QString EndReasonText(EndReason reason, int errorCode);
// A rate in bytes per second, with a decimal unit.
QString RateText(double bytesPerSecond);
