#pragma once

#include "service/ServiceOptions.h"

// Runs the relay without a window until SIGTERM or SIGINT; the exit status. A copy refused by
// the single-instance guard says so on standard error and ends with a non-zero status.
int RunHeadlessService(int argc, char* argv[], const ServiceOptions& options);
