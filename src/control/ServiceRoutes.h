#pragma once

class ControlServer;
class RelayCore;

// POST /service/start and POST /service/stop: the two buttons. Each answers with the service
// and the link as they stand once it has run.
void RouteServiceCalls(ControlServer& server, RelayCore& core);
