#pragma once

#include "service/ServiceOptions.h"

// What the command line asks for. It is read before any application object exists, since the
// window needs a QApplication and the service must not have one.
struct ProgramChoice {
    enum class Run { Window, Service, Nothing };

    Run run = Run::Window;
    ServiceOptions service;
    // When nothing runs: 0 after --help or --version, 2 for a command line that cannot be used.
    int exitStatus = 0;
};

// Reads the options. Help and the version go to standard output, what is wrong with the command
// line to standard error, one line.
ProgramChoice ReadCommandLine(int argc, char* argv[]);
