#pragma once

#include <QByteArray>
#include <QStringView>

// Appends one line as UTF-8 in which nothing can drive a terminal: control characters (C0,
// TAB and ESC included, DEL, C1) become "\xHH" (C0, DEL) or "\uHHHH" (C1), and so do the marks,
// embeddings, overrides and isolates that reorder bidirectional text, which could make a line
// read as something else, and the line and paragraph separators, which some terminals and
// readers take as a line break. A backslash is doubled, so the four characters "\x1b" sent by a
// peer never read as an escaped ESC. Everything else is kept as it is.
void AppendTerminalSafe(QByteArray& out, QStringView line);
