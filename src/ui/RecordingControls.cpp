#include "ui/RecordingControls.h"

#include "common/Failure.h"
#include "record/Recorder.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QUrl>

namespace {

constexpr qint64 kMiB = qint64{1024} * 1024;

} // namespace

RecordingControls::RecordingControls(QWidget* toolStrip, RelayEvents& events, QString settingsPath,
                                     const QString& programName)
    : QObject(toolStrip), m_settingsPath(std::move(settingsPath)), m_programName(programName),
      m_settings(ReadRecordingSettings(m_settingsPath)),
      m_checkBox(new QCheckBox(QStringLiteral("记录"), toolStrip)),
      m_folderButton(new QPushButton(QStringLiteral("目录"), toolStrip)),
      m_openButton(new QPushButton(QStringLiteral("打开"), toolStrip)),
      m_recorder(new Recorder(events, programName, this)) {
    layOut();
    connect(m_checkBox, &QCheckBox::clicked, this, &RecordingControls::onClicked);
    connect(m_folderButton, &QPushButton::clicked, this, &RecordingControls::chooseFolder);
    connect(m_openButton, &QPushButton::clicked, this, &RecordingControls::openFolder);
    connect(m_recorder, &Recorder::behindChanged, this, &RecordingControls::behindChanged);
    connect(m_recorder, &Recorder::failed, this, &RecordingControls::onFailed);
    if (m_settings.enabled) {
        m_checkBox->setChecked(true);
        m_recorder->startWithService(place());
    }
}

void RecordingControls::layOut() {
    m_checkBox->setGeometry(960, 8, 56, 17);
    m_folderButton->setGeometry(1018, 7, 44, 25);
    m_openButton->setGeometry(1066, 7, 44, 25);
    m_checkBox->setAccessibleName(QStringLiteral("记录"));
    m_checkBox->setToolTip(QStringLiteral("把收发的数据和事件记录到文件 (文本日志和 pcapng)"));
    m_folderButton->setAccessibleName(QStringLiteral("选择记录文件夹"));
    m_openButton->setAccessibleName(QStringLiteral("打开记录文件夹"));
    showFolder();
}

RecordPlace RecordingControls::place() const {
    return {RecordFolderPath(m_settings.folder), m_programName, m_settings.maxFileMiB * kMiB,
            m_settings.maxTotalMiB * kMiB};
}

void RecordingControls::onClicked(bool checked) {
    // Like the other settings, a file that cannot be written keeps its old value silently.
    IgnoreFailures([&] { WriteRecordingEnabled(m_settingsPath, checked); });
    if (checked)
        m_recorder->start(place());
    else
        m_recorder->stop();
}

// The check box shows that nothing is recorded any more; the setting stays as the user left
// it, so the next run records again.
void RecordingControls::onFailed(const QString& message) {
    m_checkBox->setChecked(m_recorder->active());
    emit recordingFailed(message);
}

void RecordingControls::chooseFolder() {
    const QString chosen = QFileDialog::getExistingDirectory(
        m_folderButton->window(), QStringLiteral("选择记录文件夹"), place().folder);
    if (chosen.isEmpty())
        return;
    m_settings.folder = QDir::cleanPath(chosen);
    IgnoreFailures([&] { WriteRecordingFolder(m_settingsPath, m_settings.folder); });
    showFolder();
    if (m_checkBox->isChecked())
        m_recorder->start(place());
}

void RecordingControls::openFolder() {
    const QString folder = place().folder;
    QDir().mkpath(folder);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        emit folderNotOpened(QStringLiteral("无法打开记录文件夹 %1").arg(folder));
}

void RecordingControls::showFolder() {
    const QString folder = QDir::toNativeSeparators(place().folder);
    m_folderButton->setToolTip(QStringLiteral("选择记录文件夹 (现在: %1)").arg(folder));
    m_openButton->setToolTip(QStringLiteral("打开记录文件夹 %1").arg(folder));
}
