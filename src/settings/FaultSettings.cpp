/*
 * Reads and writes the list of faults as numbered keys of one section. Reading goes through every
 * possible key and collects both the usable faults and a text for each line that fails, so one bad
 * line does not cost the others. Writing numbers the faults anew by their place in the list, so
 * gaps between keys do not survive a save.
 */
#include "settings/FaultSettings.h"

#include "fault/FaultLine.h"
#include "settings/IniFile.h"

namespace {

const QString& sectionName() {
    static const QString name = QStringLiteral("Faults");
    return name;
}

// Keys count from 1 while indexes count from 0: index 0 is Fault1.
QString faultKey(int index) {
    return QStringLiteral("Fault%1").arg(index + 1);
}

quint64 seedOf(const IniSnapshot& ini) {
    bool ok = false;
    const quint64 seed =
        ini.ReadString(sectionName(), QStringLiteral("Seed"), QString()).toULongLong(&ok);
    // A missing, negative or otherwise unreadable seed gives the default.
    return ok ? seed : FaultSettings::kDefaultSeed;
}

bool nameTaken(const QList<FaultSpec>& faults, const QString& name) {
    return std::any_of(faults.begin(), faults.end(),
                       [&](const FaultSpec& fault) { return fault.name == name; });
}

} // namespace

FaultSettings ReadFaultSettings(const QString& path) {
    const IniSnapshot ini(path);
    FaultSettings settings;
    settings.seed = seedOf(ini);
    for (int i = 0; i < kMaxFaults; ++i) {
        const QString key = faultKey(i);
        const QString line = ini.ReadString(sectionName(), key, QString()).trimmed();
        if (line.isEmpty())
            continue;
        try {
            const FaultSpec fault = ParseFaultLine(line, key);
            // The first fault with a name keeps it; a later one is reported as a problem through
            // the same catch as a line that does not parse.
            if (nameTaken(settings.faults, fault.name))
                throw Failure(QStringLiteral("名称 %1 已被使用").arg(fault.name));
            settings.faults.append(fault);
        } catch (const Failure& failure) {
            settings.problems.append(key + QStringLiteral("=") + line + QStringLiteral(": ") +
                                     failure.message());
        }
    }
    return settings;
}

// Keys of faults that are gone are emptied, which reads as no fault.
void WriteFaultSettings(const QString& path, quint64 seed, const QList<FaultSpec>& faults) {
    QList<QPair<QString, QString>> values{{QStringLiteral("Seed"), QString::number(seed)}};
    const IniSnapshot before(path);
    for (int i = 0; i < kMaxFaults; ++i) {
        // With two faults to save and Fault1 to Fault3 in the file, the first two are replaced and
        // Fault3 is emptied. Keys that are missing or already empty are left out of the write, so
        // unused numbers are not added to the file.
        if (i < faults.size())
            values.append({faultKey(i), FaultLineOf(faults.at(i))});
        else if (!before.ReadString(sectionName(), faultKey(i), QString()).isEmpty())
            values.append({faultKey(i), QString()});
    }
    TIniFile(path).WriteStrings(sectionName(), values);
}
