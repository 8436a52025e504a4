#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <optional>

class LogPane;
class QTextBlock;

// A match in a pane: the number of its line (LogPane::firstLineNumber() counts from the
// pane's first line) and the column where it starts.
struct PaneMatch {
    qint64 line;
    qsizetype column;

    friend bool operator==(const PaneMatch&, const PaneMatch&) = default;
};

// Finds a text, taken literally, in a pane's lines, each line on its own. It keeps one count
// per line that matches, never one entry per match, so what it holds is bounded by the
// pane's lines whatever the text; columns are found again from the line when asked for.
//
// The search never holds the window: it reads at most kSliceChars characters, kSliceLines
// lines or kSliceMs of time per turn of the event loop (case-blind matching of long hex
// lines is slow on a busy machine). Lines the pane appends are searched as they come, lines
// its bound drops leave with their matches, and a text the user edits is searched again.
class PaneSearch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaneSearch)

public:
    static constexpr qsizetype kSliceChars = qsizetype{256} * 1024;
    static constexpr int kSliceLines = 8192;
    static constexpr int kSliceMs = 4;

    explicit PaneSearch(LogPane& pane, QObject* parent = nullptr);

    // Starts the search for the text afresh; an empty text matches nothing.
    void setText(const QString& text, Qt::CaseSensitivity caseSensitivity);
    const QString& text() const { return m_text; }
    Qt::CaseSensitivity caseSensitivity() const { return m_caseSensitivity; }

    // Every line the pane held when the search started has been searched (lines appended
    // since may still wait).
    bool complete() const { return m_complete; }
    // The number of matches found in the pane's lines.
    qint64 matchCount() const { return m_matchCount; }

    // The first match at or after the place, else the first of all; none without matches.
    std::optional<PaneMatch> nextFrom(PaneMatch place) const;
    // The last match that starts before the place, else the last of all.
    std::optional<PaneMatch> previousBefore(PaneMatch place) const;
    // The match's place among all matches, counted from 1; 0 when it is not a match.
    qint64 ordinal(PaneMatch match) const;
    // The matches on the lines from first to last, in order.
    QList<PaneMatch> matchesOnLines(qint64 first, qint64 last) const;

signals:
    // Matches were found or dropped, or the search started afresh.
    void matchesChanged();
    // The search reached the pane's last line.
    void reachedEnd();

private:
    struct LineMatches {
        qint64 line;
        qsizetype count;
    };

    void restart();
    void searchSlice();
    void dropLeftLines();
    void resume();
    QTextBlock blockOf(qint64 line) const;
    QList<qsizetype> columnsOf(qint64 line) const;
    std::deque<LineMatches>::const_iterator firstAtOrAfter(qint64 line) const;

    LogPane& m_pane;
    QString m_text;
    Qt::CaseSensitivity m_caseSensitivity = Qt::CaseInsensitive;
    std::deque<LineMatches> m_lines;
    qint64 m_matchCount = 0;
    qint64 m_nextLine = 0;
    bool m_complete = true;
    QTimer m_sliceTimer;
};
