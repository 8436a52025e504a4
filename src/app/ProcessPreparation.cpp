#include "app/ProcessPreparation.h"

#include <csignal>
#include <sys/resource.h>

void PrepareProcess() {
    ::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // Refused only where the hard limit is above what the kernel allows (nr_open); the
        // soft limit then stays, and exhaustion is reported where a socket is refused.
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
