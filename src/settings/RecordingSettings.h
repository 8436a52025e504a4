#pragma once

#include <QString>

inline constexpr qint32 kDefaultMaxFileMiB = 100;
inline constexpr qint32 kDefaultMaxTotalMiB = 2048;
// A file of a terabyte is as far as a sensible limit goes.
inline constexpr qint32 kLargestMaxFileMiB = 1024 * 1024;

// The [Recording] section of the settings file. Values that are missing, not integers or out
// of range read as their defaults: off, the default folder, 100 MiB a file, 2 GiB in all.
struct RecordingSettings {
    bool enabled = false;
    // As written in the file; empty for the default folder.
    QString folder;
    qint32 maxFileMiB = kDefaultMaxFileMiB;
    qint32 maxTotalMiB = kDefaultMaxTotalMiB;
};

RecordingSettings ReadRecordingSettings(const QString& path);

// Each writes its one key; a failing write throws EIniFileException.
void WriteRecordingEnabled(const QString& path, bool enabled);
void WriteRecordingFolder(const QString& path, const QString& folder);

// The folder records go to for the folder setting: a relative path is taken from the
// executable's folder; an empty one gives the default, "records" beside the executable, or
// "tcp-device-relay/records" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share)
// when the executable's folder cannot be written.
QString RecordFolderPath(const QString& configured);
