#pragma once

#include "Measurements.h"

#include <map>
#include <string>
#include <vector>

struct Machine {
    int cpus = 0;
    std::string cpuModel;
    double memoryGiB = 0;
};

Machine DescribeMachine();
// The 1-, 5- and 15-minute load averages, as uptime shows them.
std::string LoadAverage();

// What the benchmark prints at the end: the medians of all runs' figures and everything that
// went wrong or was skipped in any run.
struct Summary {
    std::string mode;
    int runs = 0;
    Sizes sizes;
    Machine machine;
    std::string loadBefore;
    std::string loadAfter;
    std::map<std::string, double> medians;
    std::vector<std::string> failures;
    std::vector<std::string> notes;
};

void PrintTable(const Summary& summary);
// One line of JSON with the same figures, for scripts.
void PrintJson(const Summary& summary);
