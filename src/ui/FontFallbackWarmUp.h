#pragma once

#include <QObject>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>

class QTextDocument;

// Qt looks for a fallback font the first time a text layout meets a script that the text's
// font lacks. For a script that no installed font can shape, it opens every face of every font
// and lets each go again: 60 to 170 ms of the window's thread for one script, met for the
// first time in the middle of a flood, where a pane's slice should take a few milliseconds.
// Text made from binary traffic meets dozens of scripts.
//
// The warm-up meets every script of the Basic Multilingual Plane once, right after the window
// starts: it lays out lines of every printable character in a private copy of a pane's
// document, one line per turn of the event loop, so that clicks and the panes' own slices go
// on in between. The fonts found stay in the thread's font cache for the panes, whose layouts
// use the same font. Characters beyond that plane are rare in text and are left to the first
// meeting.
class FontFallbackWarmUp final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FontFallbackWarmUp)

public:
    static constexpr int kCharactersPerLine = 64;

    // Copies the pattern's fonts when the first step runs, so that the pattern has its final
    // font by then; a pattern gone by then ends the warm-up.
    FontFallbackWarmUp(const QTextDocument& pattern, QObject* parent);

    void start();
    bool isFinished() const { return m_finished; }

private:
    void layOutNextLine();
    void prepareCopy();

    QPointer<const QTextDocument> m_pattern;
    QTextDocument* m_copy = nullptr;
    QTextBlock m_next;
    QTimer m_step;
    bool m_finished = false;
};
