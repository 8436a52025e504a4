#pragma once

#include <QJsonObject>

class ControlServer;
class RelayCore;

// The device listener: whether it listens, and on which port; while it cannot, why
// ("listenError").
QJsonObject ServiceJson(const RelayCore& core);

// GET /status: the service, the link, the devices, the counters, recording and the interface
// itself. GET /connections: the rows of the connections window, the link first.
void RouteStatusCalls(ControlServer& server, RelayCore& core);
