#pragma once

#include "fault/FaultEvent.h"
#include "fault/FaultSpec.h"

#include <QString>

struct PeerText;

// The fault as the panes and the faults window name it: its kind, values and direction, for
// example "延迟 800 ms ±200 ms 往设备".
QString FaultDescription(const FaultSpec& fault);

// The step as records and the control interface name it: "started", "acted" or "ended".
QString FaultStepWord(FaultStep step);

// A pane line of a fault: "--故障 [name] description: what", the peer it acted on when there
// is one, and the time.
QString FaultPaneLine(const FaultSpec& fault, const QString& what, const PeerText* peer);
