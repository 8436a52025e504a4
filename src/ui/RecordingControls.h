#pragma once

#include "common/ThreadCalls.h"

#include <QObject>
#include <QString>

class QCheckBox;
class QPushButton;
class QWidget;
class Recording;

// The recording's controls in the tool strip, right of the existing ones: the check box that
// turns recording on and off, a button that chooses the folder and one that opens it. The
// recording lives on the relay's thread: the controls reach it through calls posted there and
// show what it reports back the same way, the folder it last reported among it.
class RecordingControls final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingControls)

public:
    // coreCalls runs calls on the recording's thread.
    RecordingControls(QWidget* toolStrip, Recording& recording, ThreadCalls& coreCalls);

    QCheckBox* checkBox() const { return m_checkBox; }
    QPushButton* folderButton() const { return m_folderButton; }
    QPushButton* openButton() const { return m_openButton; }

signals:
    // The folder could not be shown.
    void folderNotOpened(const QString& message);

private:
    void layOut();
    void chooseFolder();
    void openFolder();
    void showFolder();

    // On the recording's thread, where it emits.
    void forwardNews();

    Recording& m_recording;
    ThreadCalls& m_coreCalls;
    ThreadCalls m_windowCalls;
    QString m_folder;
    QCheckBox* m_checkBox;
    QPushButton* m_folderButton;
    QPushButton* m_openButton;
};
