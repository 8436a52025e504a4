#pragma once

#include "common/PeerText.h"

#include <QString>
#include <netinet/in.h>
#include <optional>

// Small helpers over the system's IPv4 socket addresses.
sockaddr_in AnyIPv4(quint16 port);
sockaddr_in IPv4Address(quint32 hostOrderAddress, quint16 port);
PeerText PeerOf(const sockaddr_in& address);
quint16 LocalPortOf(int descriptor);
// The local end of a connected socket; the empty address and port 0 when the system cannot say.
PeerText LocalAddressOf(int descriptor);
// Relayed bytes go out as soon as they arrive instead of waiting to fill a segment.
void SetNoDelay(int descriptor);
// A numeric IPv4 text in the forms the classic inet_addr() takes ("1.2.3.4", "1.2.3", "123").
std::optional<quint32> ParseNumericAddress(const QString& text);
