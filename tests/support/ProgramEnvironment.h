#pragma once

#include <QProcessEnvironment>

// The environment for a program a whole-program test starts on the test's X server: the
// caller's, with the X11 display platform set, so that a QT_QPA_PLATFORM of the caller
// (offscreen, wayland) cannot move the program off that server.
QProcessEnvironment X11ProgramEnvironment();

// The environment for the headless service: the caller's without a display, a Qt platform or
// systemd's notification and watchdog variables, so that nothing but the test decides them.
QProcessEnvironment HeadlessProgramEnvironment();
