#pragma once

#include <QTest>

// QTRY_* count their polls rather than the time passed, and poll on for twice the timeout more
// before they fail: an expression that itself takes long, such as one that runs an X client on
// every poll, stretches them far past the timeout given. These wait by the clock.
#define VERIFY_BY_DEADLINE(expr, timeoutMs)                                                        \
    do {                                                                                           \
        static_cast<void>(QTest::qWaitFor([&] { return static_cast<bool>(expr); }, timeoutMs));    \
        QVERIFY(expr);                                                                             \
    } while (false)

#define COMPARE_BY_DEADLINE(actual, expected, timeoutMs)                                           \
    do {                                                                                           \
        static_cast<void>(QTest::qWaitFor([&] { return (actual) == (expected); }, timeoutMs));     \
        QCOMPARE(actual, expected);                                                                \
    } while (false)
