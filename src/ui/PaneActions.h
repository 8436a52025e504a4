#pragma once

#include <QObject>
#include <QString>

class FindBar;
class LogPane;
class QAction;
class QMenu;

// A pane's commands beside Qt's own editing entries: find (Ctrl+F), copy all (Ctrl+Shift+C),
// save as a UTF-8 text file (Ctrl+S) and clear. Their keys work while the focus is in the
// pane or its find bar; the pane's context menu lists them.
class PaneActions final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaneActions)

public:
    // fileStem: the start of the name the save dialog proposes.
    PaneActions(LogPane& pane, QString fileStem);

    void addTo(QMenu& menu) const;

    void openFindBar();
    void copyAll();
    // Asks for a file with the save dialog, then saves to it.
    void saveAs();
    // Writes what the pane shows to the file, atomically; a failure is reported, the file
    // left as it was.
    void saveTo(const QString& path);
    void clear();

    // The find bar, made when it is first opened.
    FindBar* findBar() const { return m_findBar; }
    QAction& findAction() const { return *m_find; }
    QAction& copyAllAction() const { return *m_copyAll; }
    QAction& saveAction() const { return *m_save; }
    QAction& clearAction() const { return *m_clear; }

signals:
    void failed(const QString& message);

private:
    QAction* paneAction(const QString& text, const QKeySequence& key, void (PaneActions::*run)());

    LogPane& m_pane;
    QString m_fileStem;
    QString m_folder;
    QAction* m_find;
    QAction* m_copyAll;
    QAction* m_save;
    QAction* m_clear;
    FindBar* m_findBar = nullptr;
};
