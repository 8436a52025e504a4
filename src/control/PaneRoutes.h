#pragma once

class ControlServer;
class PaneTail;

// GET /panes/device?lines=N and GET /panes/cloud?lines=N: a pane's last lines (100 unless
// asked, at most PaneTail::kMaxLines), oldest first.
void RoutePaneCalls(ControlServer& server, const PaneTail& tail);
