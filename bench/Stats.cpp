/*
 * Reduces lists of measured values to single figures.
 */
#include "Stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

double Percentile(std::vector<double> values, double percent) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For 50 percent of five values the rank is ceil(2.5) = 3, so index 2; 0 percent is raised to
    // rank 1.
    const double rank = std::ceil(percent / 100 * static_cast<double>(values.size()));
    const auto index = static_cast<std::size_t>(std::max(rank, 1.0)) - 1;
    return values[std::min(index, values.size() - 1)];
}

double Mean(const std::vector<double>& values) {
    if (values.empty())
        return 0;
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}
