#pragma once

#include <QString>

// How the headless service was asked to run.
struct ServiceOptions {
    // The settings file as given on the command line; empty for the one beside the executable.
    QString settingsPath;
    // Nothing on standard output; failures still go to standard error.
    bool quiet = false;
};
