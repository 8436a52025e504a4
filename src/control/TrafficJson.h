#pragma once

#include "control/EventRing.h"
#include "relay/ConnectionLedger.h"

#include <QJsonObject>

// The relay's events and connections as the control interface's answers give them. Names are
// the same everywhere: legs "device" and "server", directions "fromPeer" and "toPeer", peers as
// "address:port", times in microseconds since the epoch, bytes as uppercase hexadecimal.

// An event as compact JSON text. A block's bytes are written straight into the text, so an
// answer of a megabyte of blocks costs about what copying its hex does.
QByteArray EventJsonText(const RingEvent& event);
QJsonObject ConnectionJson(quint64 number, const ConnectionRecord& record);
QJsonObject LinkJson(const LinkStatus& link);
