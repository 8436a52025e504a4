/*
 * Reads the real-time clock, cutting nanoseconds down to whole microseconds.
 */
#include "common/Microseconds.h"

#include <ctime>

qint64 NowMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}
