/*
 * Gathers a run's findings in one RunResults and echoes figures, failures and notes as they come.
 * Ratios are worked out from figures already stored and go in without a printed line.
 */
#include "Ledger.h"

#include <cstdio>

// A key recorded twice keeps the later value.
void Ledger::record(const std::string& key, double value, const char* unit) {
    m_results.values[key] = value;
    std::fprintf(stderr, "  %-44s %12.1f %s\n", key.c_str(), value, unit);
}

void Ledger::failure(const std::string& what) {
    m_results.failures.push_back(what);
    std::fprintf(stderr, "  FAILED: %s\n", what.c_str());
}

void Ledger::note(const std::string& what) {
    m_results.notes.push_back(what);
    std::fprintf(stderr, "  note: %s\n", what.c_str());
}

void Ledger::incomplete(const std::string& what, bool timedOut) {
    m_spoiled = true;
    if (timedOut)
        note("gave up: " + what);
    else
        failure(what);
}

// A missing figure or a divisor not above zero leaves the key unset; 300 over 600 stores 0.5.
void Ledger::ratio(const std::string& key, const std::string& over, const std::string& under) {
    const std::optional<double> top = value(over);
    const std::optional<double> bottom = value(under);
    if (top && bottom && *bottom > 0)
        m_results.values[key] = *top / *bottom;
}

std::optional<double> Ledger::value(const std::string& key) const {
    const auto found = m_results.values.find(key);
    if (found == m_results.values.end())
        return std::nullopt;
    return found->second;
}
