#pragma once

#include "record/LocalTime.h"
#include "service/OutputEntry.h"

#include <QByteArray>

// Turns entries into the lines that are written out, one per pane line: the local date and
// time to the millisecond and a blank; for a pane's line the side ("device" or "cloud") padded
// with blanks to seven characters and a blank; then the line, terminal-safe. CR LF, LF and CR
// start new lines, as in the panes. It keeps the text of the current second, so one thread
// uses one.
class OutputText final {
public:
    void append(QByteArray& out, const OutputEntry& entry);

private:
    LocalTimeText m_time{LocalTimeText::Fraction::Milliseconds};
};

// The lines the entry makes: one more than the line breaks of its text (a block's text ends at
// its first zero byte; its hex text has none).
qsizetype OutputLineCount(const OutputEntry& entry);
