#include "settings/RecordingSettings.h"

#include "common/ApplicationTitle.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <limits>
#include <unistd.h>

namespace {

const QString& sectionName() {
    static const QString name = QStringLiteral("Recording");
    return name;
}

qint32 readInRange(const TIniFile& ini, const QString& key, qint32 defaultValue, qint32 lowest,
                   qint32 highest) {
    const qint32 value = ini.ReadInteger(sectionName(), key, defaultValue);
    return value >= lowest && value <= highest ? value : defaultValue;
}

bool writable(const QString& folder) {
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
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
    if (!configured.isEmpty())
        return QDir::cleanPath(executableFolder.absoluteFilePath(configured));
    QString beside = executableFolder.absoluteFilePath(QStringLiteral("records"));
    if (QFileInfo(beside).isDir() ? writable(beside) : writable(executableFolder.path()))
        return beside;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/tcp-device-relay/records");
}
