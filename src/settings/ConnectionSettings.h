#pragma once

#include "platform/ConnectionOptions.h"

class IniSnapshot;

// The optional section [Connections]: KeepAliveIdle, KeepAliveInterval, KeepAliveCount and
// UserTimeout, in seconds (a count for KeepAliveCount), 0 turning each off. A missing key, or
// a value that is junk, negative or beyond what the system takes, gives the default. The
// program never writes the section.
ConnectionOptions ReadConnectionOptions(const IniSnapshot& ini);
