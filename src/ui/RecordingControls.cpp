/*
 * Ties three widgets to a recording on another thread through two queues. Clicks that change the
 * recording are posted to m_coreCalls; its signals come back through m_windowCalls and set the
 * check box and the folder. Opening the folder needs no round trip: it uses the folder last
 * reported.
 */
#include "ui/RecordingControls.h"

#include "record/Recording.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QTextDocument>
#include <QUrl>

RecordingControls::RecordingControls(QWidget* toolStrip, Recording& recording,
                                     ThreadCalls& coreCalls)
    : QObject(toolStrip), m_recording(recording), m_coreCalls(coreCalls),
      m_folder(recording.place().folder),
      m_checkBox(new QCheckBox(QStringLiteral("记录"), toolStrip)),
      m_folderButton(new QPushButton(QStringLiteral("目录"), toolStrip)),
      m_openButton(new QPushButton(QStringLiteral("打开"), toolStrip)) {
    layOut();
    m_checkBox->setChecked(m_recording.enabledInSettings());
    // clicked, unlike toggled, is not emitted by setChecked(), so a state reported back does not
    // post another setEnabled().
    connect(m_checkBox, &QCheckBox::clicked, this, [this](bool on) {
        // The call captures the recording's address and not this, so it needs nothing of the
        // controls when it runs; the recording must still exist then.
        m_coreCalls.post([recording = &m_recording, on] { recording->setEnabled(on); });
    });
    connect(m_folderButton, &QPushButton::clicked, this, &RecordingControls::chooseFolder);
    connect(m_openButton, &QPushButton::clicked, this, &RecordingControls::openFolder);
    // Unlike the calls posted by clicks, this one captures this: the controls must still exist
    // when the other thread runs it.
    m_coreCalls.post([this] { forwardNews(); });
}

// The callbacks go through m_windowCalls because widgets may be touched only on the window's
// thread.
void RecordingControls::forwardNews() {
    // The control interface switches recording too.
    Forward(&m_recording, &Recording::enabledChanged, m_windowCalls,
            [this](bool on) { m_checkBox->setChecked(on); });
    Forward(&m_recording, &Recording::folderChanged, m_windowCalls, [this](const QString& folder) {
        m_folder = folder;
        showFolder();
    });
    // The check box shows that nothing is recorded any more.
    Forward(
        &m_recording, &Recording::failed, m_windowCalls,
        [this](const QString&, bool stillRecording) { m_checkBox->setChecked(stillRecording); });
}

void RecordingControls::layOut() {
    // The places are fixed: the check box ends at 960 + 56 = 1016, just before the button at 1018,
    // which ends at 1062, before the one at 1066. Widening one means moving those to its right.
    m_checkBox->setGeometry(960, 8, 56, 17);
    m_folderButton->setGeometry(1018, 7, 44, 25);
    m_openButton->setGeometry(1066, 7, 44, 25);
    m_checkBox->setAccessibleName(QStringLiteral("记录"));
    m_checkBox->setToolTip(QStringLiteral("把收发的数据和事件记录到文件 (文本日志和 pcapng)"));
    m_folderButton->setAccessibleName(QStringLiteral("选择记录文件夹"));
    m_openButton->setAccessibleName(QStringLiteral("打开记录文件夹"));
    showFolder();
}

void RecordingControls::chooseFolder() {
    const QString chosen = QFileDialog::getExistingDirectory(
        m_folderButton->window(), QStringLiteral("选择记录文件夹"), m_folder);
    if (chosen.isEmpty())
        return;
    // m_folder is not set here; it changes when folderChanged comes back, so the tool tips show
    // the folder the recording reported and not merely the one asked for.
    m_coreCalls.post([recording = &m_recording, chosen] { recording->setFolder(chosen); });
}

// The desktop opens whatever it is handed, programs and documents included: only a folder is
// handed to it.
void RecordingControls::openFolder() {
    const QString folder = m_folder;
    // The folder may not exist yet, so it is made first. The result is not looked at, since a
    // failure shows in the isDir() test that follows.
    QDir().mkpath(folder);
    if (!QFileInfo(folder).isDir()) {
        emit folderNotOpened(QStringLiteral("无法打开记录文件夹 %1: 不是文件夹").arg(folder));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        emit folderNotOpened(QStringLiteral("无法打开记录文件夹 %1").arg(folder));
}

void RecordingControls::showFolder() {
    // A tool tip that looks like markup is shown as markup: the folder's name is converted, so
    // it shows as it is.
    const QString folder = QDir::toNativeSeparators(m_folder);
    m_folderButton->setToolTip(
        Qt::convertFromPlainText(QStringLiteral("选择记录文件夹 (现在: %1)").arg(folder)));
    m_openButton->setToolTip(
        Qt::convertFromPlainText(QStringLiteral("打开记录文件夹 %1").arg(folder)));
}
