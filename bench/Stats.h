#pragma once

#include <vector>

// The nearest-rank percentile (0 to 100) of the values; 0 for none.
double Percentile(std::vector<double> values, double percent);
// The arithmetic mean; 0 for none.
double Mean(const std::vector<double>& values);
