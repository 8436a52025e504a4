/*
 * Each function wraps one macro, which the build must define as a string literal, because
 * QStringLiteral forms its QString at compile time.
 */
#include "BuiltPaths.h"

QString BuiltPaths::relayExecutable() {
    return QStringLiteral(RELAY_EXECUTABLE);
}

QString BuiltPaths::closeWindowExecutable() {
    return QStringLiteral(CLOSE_WINDOW_EXECUTABLE);
}

QString BuiltPaths::guardHolder() {
    return QStringLiteral(GUARD_HOLDER);
}

QString BuiltPaths::sourceFolder() {
    return QStringLiteral(RELAY_SOURCE_DIR);
}

QString BuiltPaths::buildFolder() {
    return QStringLiteral(RELAY_BUILD_DIR);
}

QString BuiltPaths::testUnit() {
    return QStringLiteral(RELAY_TEST_UNIT);
}
