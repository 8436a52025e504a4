#pragma once

class ControlServer;
class RelayCore;

// POST /send {"to": "server" | "device", "connection": N, "text": "..." | "hex": "..."}: a
// message sent by hand, with the checks and the outcome of the connections window's sending.
void RouteSendCalls(ControlServer& server, RelayCore& core);
