#pragma once

#include "Measurements.h"

#include <optional>
#include <string>

// What one run has found so far: its figures, failures and notes, each also printed to
// standard error as it comes.
class Ledger {
public:
    void record(const std::string& key, double value, const char* unit);
    void failure(const std::string& what);
    void note(const std::string& what);
    // A measurement that did not complete: a failure, or only a note when it ran out of time.
    // Either way the path may still hold bytes of it: it is marked spoiled.
    void incomplete(const std::string& what, bool timedOut);
    // Records key = over / under when both are known.
    void ratio(const std::string& key, const std::string& over, const std::string& under);
    std::optional<double> value(const std::string& key) const;

    // Whether a measurement since the last reset left its path in doubt.
    bool spoiled() const { return m_spoiled; }
    void resetSpoiled() { m_spoiled = false; }

    const RunResults& results() const { return m_results; }

private:
    RunResults m_results;
    bool m_spoiled = false;
};
