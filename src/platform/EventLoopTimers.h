#pragma once

#include <QAbstractEventDispatcher>
#include <QList>

#include <chrono>
#include <map>
#include <set>
#include <utility>

class QObject;

// The timers of one thread's event loop, ordered by when each falls due, so that finding the
// next one and the due ones costs the same however many connections keep a timer.
//
// A timer that falls due while the loop is late fires once, and its next time is counted from
// its last one, so it keeps its rhythm; one so late that its next time has passed as well
// starts again from now. A timer whose event is being sent does not fire again from a nested
// event loop. Every timer is kept to the millisecond, coarse ones too.
class EventLoopTimers final {
public:
    using Clock = std::chrono::steady_clock;

    void add(int id, qint64 intervalMs, Qt::TimerType type, QObject* object);
    bool remove(int id);
    bool removeAll(const QObject* object);
    QList<QAbstractEventDispatcher::TimerInfo> of(const QObject* object) const;
    // Milliseconds until the timer falls due, or -1 for an unknown timer.
    int remainingMs(int id) const;
    // Milliseconds, rounded up, until the first timer falls due; 0 when one is due, -1 when
    // there is none.
    int msUntilNext() const;
    // Sends a timer event for each timer due now, once each; returns how many were sent.
    int fireDue();

private:
    struct Timer {
        QObject* object = nullptr;
        qint64 intervalMs = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        Clock::time_point due;
        bool firing = false;
    };

    void schedule(int id, Timer& timer, Clock::time_point due);

    std::map<int, Timer> m_timers;
    std::set<std::pair<Clock::time_point, int>> m_byDue;
};
