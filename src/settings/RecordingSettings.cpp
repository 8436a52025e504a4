/*
 * Loads the recording options, saves two of them singly, and works out which folder records go to.
 * The options hold the folder text just as configured; RecordFolderPath turns that text into a
 * path and probes the disk only when it is empty. Numbers outside their range are dealt with while
 * loading, so callers get usable limits.
 */
#include "settings/RecordingSettings.h"

#include "common/ApplicationTitle.h"
#include "common/FolderAccess.h"
#include "common/XdgFolders.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

namespace {

const QString& sectionName() {
    static const QString name = QStringLiteral("Recording");
    return name;
}

// An out-of-range value gives way to the default instead of being clamped: MaxFileMiB=0 reads as
// 100, not 1.
qint32 readInRange(const TIniFile& ini, const QString& key, qint32 defaultValue, qint32 lowest,
                   qint32 highest) {
    const qint32 value = ini.ReadInteger(sectionName(), key, defaultValue);
    return value >= lowest && value <= highest ? value : defaultValue;
}

} // namespace

RecordingSettings ReadRecordingSettings(const QString& path) {
    const TIniFile ini(path);
    RecordingSettings settings;
    settings.enabled = ini.ReadInteger(sectionName(), QStringLiteral("Enabled"), 0) == 1;
    settings.folder = ini.ReadString(sectionName(), QStringLiteral("Folder"), QString());
    settings.maxFileMiB =
        readInRange(ini, QStringLiteral("MaxFileMiB"), kDefaultMaxFileMiB, 1, kLargestMaxFileMiB);
    settings.maxTotalMiB = readInRange(ini, QStringLiteral("MaxTotalMiB"), kDefaultMaxTotalMiB, 1,
                                       std::numeric_limits<qint32>::max());
    return settings;
}

void WriteRecordingEnabled(const QString& path, bool enabled) {
    TIniFile(path).WriteInteger(sectionName(), QStringLiteral("Enabled"), enabled ? 1 : 0);
}

void WriteRecordingFolder(const QString& path, const QString& folder) {
    TIniFile(path).WriteString(sectionName(), QStringLiteral("Folder"), folder);
}

QString RecordFolderPath(const QString& configured) {
    const QDir executableFolder(ExecutableDirectory());
    // An absolute setting passes through apart from cleaning; "../logs" with the executable in
    // /opt/app gives /opt/logs.
    if (!configured.isEmpty())
        return QDir::cleanPath(executableFolder.absoluteFilePath(configured));
    QString beside = executableFolder.absoluteFilePath(QStringLiteral("records"));
    // Before "records" exists, its parent must be writable for it to be created there.
    const bool writable = QFileInfo(beside).isDir() ? IsWritableFolder(beside)
                                                    : IsWritableFolder(executableFolder.path());
    const QString data = XdgBaseFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
    // Without a data folder to fall back on, the path beside the executable is returned even when
    // it cannot be written.
    if (writable || data.isEmpty())
        return beside;
    return data + QStringLiteral("/tcp-device-relay/records");
}
