#pragma once

#include "record/RecordPlace.h"
#include "settings/RecordingSettings.h"

#include <QObject>
#include <QString>

class QCheckBox;
class QPushButton;
class QWidget;
class Recorder;
class RelayEvents;

// The recorder's controls in the tool strip, right of the existing ones: the check box that
// turns recording on and off, a button that chooses the folder and one that opens it. They
// keep the [Recording] section of the settings file: read at creation (recording enabled
// there starts with the service's first start), written when the user changes a value.
class RecordingControls final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingControls)

public:
    RecordingControls(QWidget* toolStrip, RelayEvents& events, QString settingsPath,
                      const QString& programName);

    QCheckBox* checkBox() const { return m_checkBox; }
    QPushButton* folderButton() const { return m_folderButton; }
    QPushButton* openButton() const { return m_openButton; }
    Recorder& recorder() const { return *m_recorder; }
    // Where the recording goes, were it started now.
    RecordPlace place() const;

signals:
    void behindChanged(bool behind);
    // The recording stopped by itself; the message says why.
    void recordingFailed(const QString& message);
    // The folder could not be shown.
    void folderNotOpened(const QString& message);

private:
    void layOut();
    void onClicked(bool checked);
    void onFailed(const QString& message);
    void chooseFolder();
    void openFolder();
    void showFolder();

    QString m_settingsPath;
    QString m_programName;
    RecordingSettings m_settings;
    QCheckBox* m_checkBox;
    QPushButton* m_folderButton;
    QPushButton* m_openButton;
    Recorder* m_recorder;
};
