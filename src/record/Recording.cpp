/*
 * Joins the stored settings to the recorder. The constructor reads the settings once, and the
 * setters write a change to the file and pass it to the recorder, whose signals are sent on from
 * here.
 */
#include "record/Recording.h"

#include "common/Failure.h"
#include "record/Recorder.h"

#include <QDir>

namespace {

// Settings count in MiB, a RecordPlace in bytes: 3 becomes 3145728. The 64-bit type keeps larger
// products from overflowing an int.
constexpr qint64 kMiB = qint64{1024} * 1024;

} // namespace

Recording::Recording(QString settingsPath, const QString& programName, QObject* parent)
    : QObject(parent), m_settingsPath(std::move(settingsPath)), m_programName(programName),
      m_settings(ReadRecordingSettings(m_settingsPath)),
      m_recorder(new Recorder(programName, this)) {
    connect(m_recorder, &Recorder::behindChanged, this, &Recording::behindChanged);
    // The recorder lets go of the failed session before it emits, so active() here tells of
    // another recording, running or waiting.
    connect(m_recorder, &Recorder::failed, this,
            [this](const QString& message) { emit failed(message, m_recorder->active()); });
    if (m_settings.enabled)
        m_recorder->startWithService(place());
}

void Recording::setEnabled(bool enabled) {
    // Like the other settings, a file that cannot be written keeps its old value silently.
    IgnoreFailures([&] { WriteRecordingEnabled(m_settingsPath, enabled); });
    if (enabled)
        m_recorder->start(place());
    else
        m_recorder->stop();
    // Sends the recorder's actual state rather than the argument.
    emit enabledChanged(active());
}

void Recording::setFolder(const QString& folder) {
    m_settings.folder = QDir::cleanPath(folder);
    IgnoreFailures([&] { WriteRecordingFolder(m_settingsPath, m_settings.folder); });
    emit folderChanged(place().folder);
    if (m_recorder->active())
        m_recorder->start(place());
}

bool Recording::active() const {
    return m_recorder->active();
}

RecordPlace Recording::place() const {
    return {RecordFolderPath(m_settings.folder), m_programName, m_settings.maxFileMiB * kMiB,
            m_settings.maxTotalMiB * kMiB};
}
