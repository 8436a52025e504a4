#include "settings/SettingsWriteTurn.h"

#include <QMutex>

namespace {

// One for every settings file: saves are rare and short, so a save of one file waiting for a
// save of another costs nothing worth a lock per path.
QMutex& settingsWrites() {
    static QMutex writes;
    return writes;
}

} // namespace

SettingsWriteTurn::SettingsWriteTurn() {
    settingsWrites().lock();
}

SettingsWriteTurn::~SettingsWriteTurn() {
    settingsWrites().unlock();
}
