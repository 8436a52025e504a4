#pragma once

#include <chrono>
#include <optional>
#include <sys/types.h>

// Figures of a running process, read from /proc; nothing once it has ended.

// The largest resident size it has had so far (VmHWM), in MiB.
std::optional<double> PeakResidentMiB(pid_t pid);
// Its resident size now (VmRSS), in MiB.
std::optional<double> ResidentMiB(pid_t pid);
// How many of its open descriptors are sockets.
std::optional<int> SocketCount(pid_t pid);

// Waits until the process has used no processor time for `quiet` (it has finished the work it
// had queued, such as laying out pane lines), for at most `longest`. Whether it went quiet.
bool WaitUntilQuiet(pid_t pid, std::chrono::milliseconds quiet, std::chrono::milliseconds longest);
