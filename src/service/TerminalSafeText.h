#pragma once

#include <QByteArray>
#include <QStringView>

// Appends one line as UTF-8 in which nothing can drive a terminal: control characters (C0,
// TAB and ESC included, DEL, C1) become "\xHH" (C0, DEL) or "\uHHHH" (C1), and so do the marks,
// embeddings, overrides and isolates that reorder bidirectional text, which could make a line
// read as something else. Everything else is kept as it is.
void AppendTerminalSafe(QByteArray& out, QStringView line);
