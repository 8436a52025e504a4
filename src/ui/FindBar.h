#pragma once

#include "ui/PaneSearch.h"

#include <QFrame>
#include <QTimer>
#include <optional>

class LogPane;
class QCheckBox;
class QLabel;
class QLineEdit;
class QShortcut;
class QToolButton;

// The find bar of a pane: it floats at the top right of the pane, over its text, so the pane
// keeps its size and place. A text field (Enter finds the next match, Shift+Enter the
// previous one), previous and next buttons (also F3 and Shift+F3 anywhere in the pane), a
// match-case box, the count of matches, and a close button (also Escape), which gives the
// focus back to the pane.
//
// Every match on the lines in view is highlighted; matches elsewhere cost nothing until they
// come into view. The current match is the pane's selection, so the view stays on it while
// lines keep coming.
class FindBar final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FindBar)

public:
    explicit FindBar(LogPane& pane);

    // Shows the bar with the focus in its field, the field's text selected; a selection
    // within one line of the pane becomes the text to find.
    void open();
    // Hides the bar and its highlights and gives the focus back to the pane.
    void dismiss();
    void findNext();
    void findPrevious();

    QLineEdit& field() const { return *m_field; }
    QCheckBox& matchCase() const { return *m_matchCase; }
    QLabel& count() const { return *m_count; }
    QToolButton& previousButton() const { return *m_previous; }
    QToolButton& nextButton() const { return *m_next; }
    QToolButton& closeButton() const { return *m_close; }
    const PaneSearch& search() const { return m_search; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void bindKeys();
    void searchAfresh();
    void step(int direction);
    void selectMatch(PaneMatch match);
    PaneMatch placeOf(int position) const;
    std::optional<PaneMatch> selectedMatch() const;
    void scheduleRefresh();
    void refresh();
    void refreshHighlights();
    void refreshCount();
    void place();

    LogPane& m_pane;
    PaneSearch m_search;
    QLineEdit* m_field = nullptr;
    QLabel* m_count = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    QCheckBox* m_matchCase = nullptr;
    QToolButton* m_close = nullptr;
    QList<QShortcut*> m_paneKeys;
    // A step asked for before the search had gone through the pane: taken when it has.
    int m_waitingStep = 0;
    QTimer m_refreshTimer;
};
