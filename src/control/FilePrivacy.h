#pragma once

#include <QString>
#include <sys/types.h>

// What makes a file unfit to hold the control interface's token, judged as ssh judges its keys:
// another user who can read the file knows the token; one who can write it, or replace it in
// its folder, can put in a token of their own. Each text follows the file's name in a line and
// ends with how to mend it; empty when nothing is wrong.

// The file's mode lets others (its group included) read or write it.
QString OpenModeProblem(const QString& path, mode_t mode);

// The file's folder lets others (its group included) create and replace files in it. A sticky
// folder counts too: keeping it simple, as ssh does, beats weighing who owns what in it.
QString OpenFolderProblem(const QString& path);
