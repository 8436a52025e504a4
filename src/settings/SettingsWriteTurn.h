#pragma once

#include <QtGlobal>

// The window's thread and the relay's thread both save settings, and a save reads the file,
// changes its values and replaces the file. Two saves that overlapped would both start from the
// old content, and the later replacement would undo the earlier one's values. Every save in the
// process holds a turn from its read to its replacement, so the saves happen one after the other.
class SettingsWriteTurn final {
    Q_DISABLE_COPY_MOVE(SettingsWriteTurn)

public:
    // Waits until no other save runs.
    SettingsWriteTurn();
    ~SettingsWriteTurn();
};
