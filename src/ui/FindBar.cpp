/*
 * Runs a search over a log pane and shows its results there. A change of text or case restarts
 * PaneSearch; its signals, like scrolling and cursor moves, only schedule a refresh, which redraws
 * the highlights in view and the count. Steps start from the pane's selection and leave the found
 * match selected, so the selection is the only record of the current match. Matches carry line
 * numbers that count from the pane's firstLineNumber, and placeOf and selectMatch convert between
 * these and document positions.
 */
#include "ui/FindBar.h"

#include "ui/LogPane.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

namespace {

constexpr int kMargin = 4;
constexpr int kFieldWidth = 180;
constexpr int kCountWidth = 72;
// A longer selection is not taken over as the text to find; the field then keeps what it had.
constexpr qsizetype kLongestPrefill = 200;

QToolButton* toolButton(const QString& text, const QString& name, const QString& tip,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(name);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

FindBar::FindBar(LogPane& pane) : QFrame(&pane), m_pane(pane), m_search(pane) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setAutoFillBackground(true);
    setAccessibleName(QStringLiteral("查找栏"));
    createControls();
    bindKeys();
    hide();

    // A single shot with no delay runs once the event loop is reached again, so a burst of signals
    // ends in one refresh.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &FindBar::refresh);
    connect(&m_search, &PaneSearch::matchesChanged, this, &FindBar::scheduleRefresh);
    connect(&m_search, &PaneSearch::reachedEnd, this, [this] {
        // Cleared before the step is taken, so it is not repeated at the next end; step may store
        // it anew if the search is not complete.
        const int waiting = std::exchange(m_waitingStep, 0);
        if (waiting != 0)
            step(waiting);
        scheduleRefresh();
    });
    connect(&pane, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int scrolled) {
        // Only scrolling moves other lines into view. A plain repaint reports 0, and since new
        // highlights cause repaints too, reacting to it could keep the refreshes going.
        if (scrolled != 0)
            scheduleRefresh();
    });
    connect(pane.verticalScrollBar(), &QScrollBar::rangeChanged, this, &FindBar::scheduleRefresh);
    connect(&pane, &QPlainTextEdit::cursorPositionChanged, this, &FindBar::scheduleRefresh);
    connect(&pane, &QPlainTextEdit::selectionChanged, this, &FindBar::scheduleRefresh);
    pane.installEventFilter(this);
}

void FindBar::createControls() {
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(QStringLiteral("查找"));
    m_field->setAccessibleName(QStringLiteral("查找内容"));
    m_field->setToolTip(QStringLiteral("查找 (Ctrl+F); 下一个 (Enter), 上一个 (Shift+Enter)"));
    m_field->setFixedWidth(kFieldWidth);
    m_field->setClearButtonEnabled(true);
    m_field->installEventFilter(this);
    m_count = new QLabel(this);
    m_count->setAccessibleName(QStringLiteral("匹配数"));
    m_count->setMinimumWidth(kCountWidth);
    m_previous = toolButton(QStringLiteral("↑"), QStringLiteral("上一个匹配"),
                            QStringLiteral("上一个 (Shift+Enter, Shift+F3)"), this);
    m_next = toolButton(QStringLiteral("↓"), QStringLiteral("下一个匹配"),
                        QStringLiteral("下一个 (Enter, F3)"), this);
    m_matchCase = new QCheckBox(QStringLiteral("区分大小写"), this);
    m_matchCase->setAccessibleName(QStringLiteral("区分大小写"));
    m_matchCase->setToolTip(QStringLiteral("区分大小写 (Alt+C)"));
    m_close = toolButton(QStringLiteral("✕"), QStringLiteral("关闭查找"),
                         QStringLiteral("关闭 (Esc)"), this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    row->setSpacing(kMargin);
    row->addWidget(m_field);
    row->addWidget(m_count);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_matchCase);
    row->addWidget(m_close);

    // The bar's controls come right after their pane when the focus moves on with Tab.
    QWidget::setTabOrder(&m_pane, m_field);
    QWidget::setTabOrder(m_field, m_previous);
    QWidget::setTabOrder(m_previous, m_next);
    QWidget::setTabOrder(m_next, m_matchCase);
    QWidget::setTabOrder(m_matchCase, m_close);

    connect(m_field, &QLineEdit::textChanged, this, &FindBar::searchAfresh);
    connect(m_matchCase, &QCheckBox::toggled, this, &FindBar::searchAfresh);
    connect(m_previous, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(m_next, &QToolButton::clicked, this, &FindBar::findNext);
    connect(m_close, &QToolButton::clicked, this, &FindBar::dismiss);
}

// F3 and Escape work anywhere in the pane while the bar shows; the match-case key only in the
// bar, so that the two panes' bars never compete for it.
void FindBar::bindKeys() {
    const auto paneKey = [this](const QKeySequence& key, void (FindBar::*action)()) {
        auto* shortcut = new QShortcut(key, &m_pane, this, action, Qt::WidgetWithChildrenShortcut);
        // Off until open, so that a hidden bar does not take Escape or F3 from the pane. The bar
        // is a child of the pane, so the keys also work with the focus in its field.
        shortcut->setEnabled(false);
        m_paneKeys.append(shortcut);
    };
    paneKey(QKeySequence(Qt::Key_F3), &FindBar::findNext);
    paneKey(QKeySequence(Qt::SHIFT | Qt::Key_F3), &FindBar::findPrevious);
    paneKey(QKeySequence(Qt::Key_Escape), &FindBar::dismiss);
    new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this, m_matchCase, &QCheckBox::toggle,
                  Qt::WidgetWithChildrenShortcut);
}

void FindBar::open() {
    const QTextCursor selection = m_pane.textCursor();
    // Both ends must lie in the same block, as the search text is matched within lines. Setting a
    // different text already starts a search through textChanged.
    if (selection.hasSelection() && selection.selectedText().size() <= kLongestPrefill &&
        m_pane.document()->findBlock(selection.selectionStart()) ==
            m_pane.document()->findBlock(selection.selectionEnd()))
        m_field->setText(selection.selectedText());
    // Noted before show. dismiss empties the search but leaves the field's text, so reopening with
    // the same text emits no textChanged and the search must be started by hand. An open bar keeps
    // its running search.
    const bool opening = isHidden();
    place();
    show();
    raise();
    for (QShortcut* shortcut : std::as_const(m_paneKeys))
        shortcut->setEnabled(true);
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
    if (opening)
        searchAfresh();
}

void FindBar::dismiss() {
    // Hidden first, so that signals from emptying the search schedule no refresh that would bring
    // highlights back.
    hide();
    for (QShortcut* shortcut : std::as_const(m_paneKeys))
        shortcut->setEnabled(false);
    m_waitingStep = 0;
    m_search.setText(QString(), Qt::CaseInsensitive);
    m_pane.setExtraSelections({});
    m_pane.setFocus(Qt::OtherFocusReason);
}

void FindBar::searchAfresh() {
    // A step still waiting was meant for the old text and must not be taken on the new one.
    m_waitingStep = 0;
    m_search.setText(m_field->text(),
                     m_matchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

void FindBar::findNext() {
    step(1);
}

void FindBar::findPrevious() {
    step(-1);
}

// From the current match, or from the cursor: the next match starts at or after the
// selection's end, the previous one before its start. Wraps around at either end.
void FindBar::step(int direction) {
    if (isHidden() || m_search.text().isEmpty())
        return;
    // Before the search is complete the nearest match may still be unknown, so the step is put off
    // until reachedEnd. Only the latest request is kept: Enter pressed three times moves one
    // match.
    if (!m_search.complete()) {
        m_waitingStep = direction;
        return;
    }
    // With columns 10 to 13 of a line selected, next looks from column 13 and previous looks
    // before column 10, so neither finds the selected match again.
    const QTextCursor cursor = m_pane.textCursor();
    const std::optional<PaneMatch> match =
        direction > 0 ? m_search.nextFrom(placeOf(cursor.selectionEnd()))
                      : m_search.previousBefore(placeOf(cursor.selectionStart()));
    if (match)
        selectMatch(*match);
}

void FindBar::selectMatch(PaneMatch match) {
    const QTextBlock block = m_pane.document()->findBlockByNumber(
        static_cast<int>(match.line - m_pane.firstLineNumber()));
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    const auto start = static_cast<int>(block.position() + match.column);
    cursor.setPosition(start);
    // A match is as long as the search text, so its end needs no storing. Moving the pane's cursor
    // emits its signals, which in turn refresh the count.
    cursor.setPosition(start + static_cast<int>(m_search.text().size()), QTextCursor::KeepAnchor);
    m_pane.setTextCursor(cursor);
    m_pane.ensureCursorVisible();
}

// The reverse of selectMatch's conversion: a document position becomes a numbered line and a
// column within it.
PaneMatch FindBar::placeOf(int position) const {
    const QTextBlock block = m_pane.document()->findBlock(position);
    return {m_pane.firstLineNumber() + block.blockNumber(), position - block.position()};
}

// The pane's selection when it is one of the matches.
std::optional<PaneMatch> FindBar::selectedMatch() const {
    const QTextCursor cursor = m_pane.textCursor();
    // The length is compared first, so a selection that merely begins where a match does is not
    // counted as one. An ordinal of 0 means that no match starts at the place.
    if (!cursor.hasSelection() ||
        cursor.selectionEnd() - cursor.selectionStart() != m_search.text().size())
        return std::nullopt;
    const PaneMatch place = placeOf(cursor.selectionStart());
    if (m_search.ordinal(place) == 0)
        return std::nullopt;
    return place;
}

void FindBar::scheduleRefresh() {
    // A timer already running covers this request too, and a bar that is not visible has nothing
    // to draw.
    if (isVisible() && !m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void FindBar::refresh() {
    // The bar may have been dismissed after the timer was started.
    if (isHidden())
        return;
    refreshHighlights();
    refreshCount();
}

// Only the matches in view are highlighted: the others would cost a cursor each in the
// document, on every line the pane inserts or drops.
void FindBar::refreshHighlights() {
    QList<QTextEdit::ExtraSelection> highlights;
    const QRect view = m_pane.viewport()->rect();
    // The document positions at the view's corners bound what can be seen.
    const int first = m_pane.cursorForPosition(view.topLeft()).position();
    const int last = m_pane.cursorForPosition(view.bottomRight()).position();
    const qsizetype length = m_search.text().size();
    QTextCharFormat format;
    format.setBackground(QColor(255, 226, 64));
    // The text colour is set along with the background, so a match stays readable under a palette
    // with light text.
    format.setForeground(Qt::black);
    const PaneMatch from = placeOf(first);
    const PaneMatch to = placeOf(last);
    QTextDocument* document = m_pane.document();
    for (const PaneMatch& match : m_search.matchesOnLines(from.line, to.line)) {
        const QTextBlock block =
            document->findBlockByNumber(static_cast<int>(match.line - m_pane.firstLineNumber()));
        const auto start = static_cast<int>(block.position() + match.column);
        // A long wrapped line can reach far beyond the view, so its matches are checked one by
        // one. With positions 500 to 900 in view and a length of 4, a match at 495 ends at 499 and
        // is skipped, while one at 497 is kept.
        if (start + length < first || start > last)
            continue;
        QTextCursor cursor(document);
        cursor.setPosition(start);
        cursor.setPosition(start + static_cast<int>(length), QTextCursor::KeepAnchor);
        highlights.append({cursor, format});
    }
    m_pane.setExtraSelections(highlights);
}

void FindBar::refreshCount() {
    QString text;
    const qint64 matches = m_search.matchCount();
    // The order of the cases matters: an unfinished search shows its count so far with an
    // ellipsis, such as "12…", and says "no match" only once complete. With a match selected it
    // reads like "3/12", otherwise it gives the total.
    if (m_search.text().isEmpty())
        text.clear();
    else if (!m_search.complete())
        text = QStringLiteral("%1…").arg(matches);
    else if (matches == 0)
        text = QStringLiteral("无匹配");
    else if (const std::optional<PaneMatch> current = selectedMatch())
        text = QStringLiteral("%1/%2").arg(m_search.ordinal(*current)).arg(matches);
    else
        text = QStringLiteral("共 %1").arg(matches);
    m_count->setText(text);
}

void FindBar::place() {
    adjustSize();
    const QRect area = m_pane.viewport()->geometry();
    // In a narrow pane the bar shrinks to leave a margin on both sides; below two margins this
    // goes negative, hence the qMax.
    const int width = qMin(sizeHint().width(), area.width() - 2 * kMargin);
    // QRect::right() is left plus width minus 1, hence the 1 added. In a viewport 400 wide
    // starting at 0, a bar of 300 gets x = 399 - 300 - 4 + 1 = 96 and ends 4 pixels before the
    // edge.
    setGeometry(area.right() - width - kMargin + 1, area.top() + kMargin, qMax(width, 0),
                sizeHint().height());
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_pane && event->type() == QEvent::Resize) {
        place();
        scheduleRefresh();
    } else if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Handled here because the Shift key decides the direction; returning true keeps the
            // key from going any further.
            step(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
