#pragma once

#include <QString>

// Writes the text as UTF-8 to the file at the path, atomically: a temporary file beside it,
// then a rename, so the file is either the whole new text or what it was before. A folder or
// an existing file without write permission in its mode bits is refused even where the
// system would let the process through (root), as the user's own "read-only" is meant.
// Throws Failure with a message naming the path and the reason.
void SaveTextFile(const QString& path, const QString& text);
