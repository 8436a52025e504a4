#pragma once

#include "relay/RelayEvents.h"

class Connection;

// The connection an event is about, as its socket knows it.
ConnectionInfo ConnectionOf(const Connection& socket, Leg leg);

// How a connection ended, from the system error that ended it (0: the peer's orderly end).
EndReason EndReasonOf(int systemError);
