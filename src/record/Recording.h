#pragma once

#include "record/RecordPlace.h"
#include "settings/RecordingSettings.h"

#include <QObject>
#include <QString>

class Recorder;

// Recording as a user turns it on and off: the recorder and the [Recording] section of the
// settings file, read at creation (recording enabled there starts with the service's first
// start) and written when the user changes a value. Every front end switches it here.
class Recording final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Recording)

public:
    Recording(QString settingsPath, const QString& programName, QObject* parent = nullptr);

    // Turns recording on (in the place now) or off, and keeps the choice for the next run.
    void setEnabled(bool enabled);
    // Records into the folder from now on (restarting a recording under way there), and keeps
    // it for the next run.
    void setFolder(const QString& folder);

    // Recording, or waiting for the service's start.
    bool active() const;
    // Recording was on in the settings file when it was read; it starts with the service.
    bool enabledInSettings() const { return m_settings.enabled; }
    // Where the recording goes, were it started now.
    RecordPlace place() const;
    Recorder& recorder() const { return *m_recorder; }

signals:
    void behindChanged(bool behind);
    // Recording was turned on or off, by whichever front end.
    void enabledChanged(bool enabled);
    // The folder recordings go to, as setFolder() resolved it.
    void folderChanged(const QString& folder);
    // A recording stopped by itself; the message says why, and whether another recording
    // still goes on. The setting stays as the user left it, so the next run records again.
    void failed(const QString& message, bool stillRecording);

private:
    QString m_settingsPath;
    QString m_programName;
    RecordingSettings m_settings;
    Recorder* m_recorder;
};
