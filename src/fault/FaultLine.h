#pragma once

#include "fault/FaultSpec.h"

#include <QString>

// A fault in one short line, as the settings file keeps it and a user types it:
//   <kind> <where> <direction> name=value ...
// kind: latency, bandwidth, slicer, hold, cut, reset, link-down, refuse-devices, corrupt;
// where: link, devices, device=ADDRESS, device=ADDRESS:PORT or device=#CONNECTION (link down
// and refused devices need none); direction: toward-server, toward-device or both. Values:
// delay, jitter, gap, duration, after-ms, down, up (milliseconds), rate (kB/s), size,
// variation, after-bytes, every, bytes, mode (refuse or close), p (0 to 1), name, enabled
// (0 or 1). For example: latency link toward-device delay=800 jitter=200

// Fails with a Failure saying what is wrong. defaultName names a line that names no fault.
FaultSpec ParseFaultLine(const QString& line, const QString& defaultName);

// The line that ParseFaultLine reads back as the same fault, name included.
QString FaultLineOf(const FaultSpec& fault);

// The kind as the line and the control interface write it.
QString FaultKindWord(FaultKind kind);
