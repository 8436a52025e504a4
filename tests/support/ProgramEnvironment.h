#pragma once

#include <QProcessEnvironment>

// The environment for a program a whole-program test starts on the test's X server: the
// caller's, with the X11 display platform set, so that a QT_QPA_PLATFORM of the caller
// (offscreen, wayland) cannot move the program off that server.
QProcessEnvironment X11ProgramEnvironment();
