#pragma once

#include <QElapsedTimer>
#include <QList>

// Slows down guessing: after kFreeRefusals wrong tokens within a minute, each further refusal
// waits a second before it goes out. A test script that mistyped its token sees its answers at
// once; a loop that tries tokens gets one answer a second per connection.
class WrongTokenPace final {
public:
    static constexpr int kFreeRefusals = 5;
    static constexpr qint64 kWindowMs = 60000;
    static constexpr int kDelayMs = 1000;

    WrongTokenPace();

    // Counts one wrong token and gives how long its refusal waits.
    int delayForNextRefusal();

private:
    QElapsedTimer m_clock;
    // The times of the latest refusals, at most kFreeRefusals of them.
    QList<qint64> m_recent;
};
