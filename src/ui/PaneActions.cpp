/*
 * Builds one QAction per command and hangs it on the pane for its shortcut; a context menu is lent
 * the same actions. Saving runs in two steps: one picks the path, the other writes the file and
 * turns a thrown Failure into the failed signal. The folder of the last chosen path is kept in
 * memory, and the next save dialog opens there.
 */
#include "ui/PaneActions.h"

#include "common/Failure.h"
#include "common/TextFile.h"
#include "ui/FindBar.h"
#include "ui/LogPane.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>

// The initializers of the actions call paneAction(), which uses m_pane, so m_pane must stay
// declared before them. The pane is also the parent and deletes this object.
PaneActions::PaneActions(LogPane& pane, QString fileStem)
    : QObject(&pane), m_pane(pane), m_fileStem(std::move(fileStem)),
      m_folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)),
      m_find(paneAction(QStringLiteral("查找…"), QKeySequence::Find, &PaneActions::openFindBar)),
      m_copyAll(paneAction(QStringLiteral("全部复制"),
                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), &PaneActions::copyAll)),
      m_save(paneAction(QStringLiteral("另存为…"), QKeySequence::Save, &PaneActions::saveAs)),
      m_clear(paneAction(QStringLiteral("清空"), QKeySequence(), &PaneActions::clear)) {
    // The documents folder may be unknown or not exist; the home folder then stands in.
    if (m_folder.isEmpty() || !QFileInfo(m_folder).isDir())
        m_folder = QDir::homePath();
}

QAction* PaneActions::paneAction(const QString& text, const QKeySequence& key,
                                 void (PaneActions::*run)()) {
    auto* action = new QAction(text, &m_pane);
    action->setShortcut(key);
    // With Qt's default, window-wide context, two panes with these actions in one window would
    // make each key ambiguous, and neither action would be triggered.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, run);
    m_pane.addAction(action);
    return action;
}

void PaneActions::addTo(QMenu& menu) const {
    menu.addAction(m_find);
    menu.addAction(m_copyAll);
    menu.addAction(m_save);
    menu.addSeparator();
    menu.addAction(m_clear);
}

void PaneActions::openFindBar() {
    if (!m_findBar)
        m_findBar = new FindBar(m_pane);
    m_findBar->open();
}

void PaneActions::copyAll() {
    QApplication::clipboard()->setText(m_pane.shownText());
}

void PaneActions::saveAs() {
    const QString proposed =
        QStringLiteral("%1-%2.txt")
            .arg(m_fileStem,
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = QFileDialog::getSaveFileName(
        &m_pane, QStringLiteral("另存为"), QDir(m_folder).filePath(proposed),
        QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    // The path is empty when the dialog was cancelled; the remembered folder then stays.
    if (path.isEmpty())
        return;
    // Remembered before the write, so the next dialog opens here even if this save fails.
    m_folder = QFileInfo(path).absolutePath();
    saveTo(path);
}

void PaneActions::saveTo(const QString& path) {
    try {
        SaveTextFile(path, m_pane.shownText() + QLatin1Char('\n'));
    } catch (const Failure& failure) {
        emit failed(failure.message());
    }
}

void PaneActions::clear() {
    m_pane.clearLines();
}
