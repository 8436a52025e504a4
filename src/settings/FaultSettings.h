#pragma once

#include "fault/FaultSpec.h"

#include <QList>
#include <QString>

// The [Faults] section: Seed, and Fault1, Fault2, ... each one fault in its line form. Read at
// start and when the user loads it again; written only when the user saves the faults.
struct FaultSettings {
    static constexpr quint64 kDefaultSeed = 1;

    quint64 seed = kDefaultSeed;
    QList<FaultSpec> faults;
    // One text per line that could not be used: the key, its line and what is wrong with it.
    QStringList problems;
};

FaultSettings ReadFaultSettings(const QString& path);

// Replaces the section's faults in one write, leaving every other line of the file. A failing
// write throws EIniFileException.
void WriteFaultSettings(const QString& path, quint64 seed, const QList<FaultSpec>& faults);
