#pragma once

#include <QtGlobal>

// The system clock as microseconds since the epoch (UTC): the time stamps of traffic events.
qint64 NowMicroseconds();
