#pragma once

#include <cstdint>

// A port on 127.0.0.1 for a listener that a test opens later, or hands to a program of its
// own. A port that is merely free when asked can be taken before that listener opens: by the
// system, as the local end of any connection (a connect retried against a port that is not
// listening yet can even meet itself, when the system picks that very port for its local end),
// or by a test running beside this one. A claimed port lies outside the system's range for
// local ends, and a lock held until this process ends keeps it from every other process that
// claims ports here. 0 when no port could be claimed.
std::uint16_t ClaimLoopbackPort();
