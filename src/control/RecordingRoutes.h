#pragma once

class ControlServer;
class Recording;

// POST /recording {"enabled": true | false}: the record switch, kept for the next run as the
// window's switch keeps it.
void RouteRecordingCalls(ControlServer& server, Recording& recording);
