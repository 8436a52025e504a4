#pragma once

#include "common/SecretBytes.h"

#include <QString>

// Whose word a token file's privacy rests on.
enum class TokenFileKind {
    // systemd's credential: made by systemd for this service alone, so its owner and mode are
    // systemd's business, not the file's reader's.
    Credential,
    // A file named in the settings: only its user may read or change it, or its folder.
    Private,
};

// A token read from a file of its own, or why the file cannot serve.
struct TokenFileContent {
    // Blanks and line breaks around the token do not belong to it; empty on a problem.
    SecretBytes token;
    // What follows the file's name in a line, with how to mend it; empty when the token is read.
    QString problem;
};

inline constexpr qsizetype kMaxTokenFileBytes = 4096;

// Reads the token. Only a regular file is read, and opening never waits (a named pipe would
// hold the relay's start until a writer came); a link is not followed, so the file checked is
// the file read.
TokenFileContent ReadTokenFile(const QString& path, TokenFileKind kind);
