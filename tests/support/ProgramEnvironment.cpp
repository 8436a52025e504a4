/*
 * Builds environments for programs that tests start, each from a fresh copy of the test process's
 * own, so changes do not reach the test itself.
 */
#include "ProgramEnvironment.h"

QProcessEnvironment X11ProgramEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert() replaces a value the caller had set.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

QProcessEnvironment HeadlessProgramEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed names are unset for the child, not merely empty.
    for (const QString& name : {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
                                QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("NOTIFY_SOCKET"),
                                QStringLiteral("WATCHDOG_USEC"), QStringLiteral("WATCHDOG_PID")})
        environment.remove(name);
    return environment;
}
