/*
 * Sets the policy of the calling thread alone, which is what pid 0 names on Linux, with priority
 * 0, the only one both policies accept.
 */
#include "common/ThreadScheduling.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>

void ScheduleCallingThread(ThreadScheduling scheduling) {
    const sched_param parameters{};
    const int policy = scheduling == ThreadScheduling::Batch ? SCHED_BATCH : SCHED_OTHER;
    if (sched_setscheduler(0, policy, &parameters) != 0)
        std::fprintf(stderr, "tcp-device-relay: a thread keeps its scheduling policy: %s\n",
                     std::strerror(errno));
}
