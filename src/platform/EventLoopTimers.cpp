/*
 * Keeps timers in two containers: a map by id holds each timer's data, and a set of due time and
 * id gives the firing order. The loop asks msUntilNext() how long it may wait, then calls
 * fireDue() to send what fell due. Each set entry repeats its timer's due time, so the two must
 * change together.
 */
#include "platform/EventLoopTimers.h"

#include <QCoreApplication>
#include <QTimerEvent>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

using Milliseconds = std::chrono::milliseconds;

int wholeMsUntil(EventLoopTimers::Clock::time_point due, EventLoopTimers::Clock::time_point now) {
    if (due <= now)
        return 0;
    // Rounded up so that a wait does not end early: with 0.3 ms left this gives 1, where 0 would
    // have the loop spin until the timer is due.
    const auto ms = std::chrono::ceil<Milliseconds>(due - now).count();
    return static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

} // namespace

void EventLoopTimers::add(int id, qint64 intervalMs, Qt::TimerType type, QObject* object) {
    // An id added again replaces its timer; without this the old due time would stay behind in the
    // set.
    remove(id);
    Timer& timer = m_timers[id];
    timer.object = object;
    timer.intervalMs = intervalMs;
    timer.type = type;
    timer.due = Clock::now() + Milliseconds(intervalMs);
    m_byDue.emplace(timer.due, id);
}

bool EventLoopTimers::remove(int id) {
    const auto found = m_timers.find(id);
    if (found == m_timers.end())
        return false;
    m_byDue.erase({found->second.due, id});
    m_timers.erase(found);
    return true;
}

bool EventLoopTimers::removeAll(const QObject* object) {
    bool removed = false;
    for (auto timer = m_timers.begin(); timer != m_timers.end();) {
        if (timer->second.object != object) {
            ++timer;
            continue;
        }
        m_byDue.erase({timer->second.due, timer->first});
        timer = m_timers.erase(timer);
        removed = true;
    }
    return removed;
}

QList<QAbstractEventDispatcher::TimerInfo> EventLoopTimers::of(const QObject* object) const {
    QList<QAbstractEventDispatcher::TimerInfo> found;
    for (const auto& [id, timer] : m_timers) {
        if (timer.object == object)
            found.append({id, static_cast<int>(timer.intervalMs), timer.type});
    }
    return found;
}

int EventLoopTimers::remainingMs(int id) const {
    const auto found = m_timers.find(id);
    return found == m_timers.end() ? -1 : wholeMsUntil(found->second.due, Clock::now());
}

int EventLoopTimers::msUntilNext() const {
    // The loop passes this on as the timeout of epoll_wait, where -1 means waiting without limit.
    return m_byDue.empty() ? -1 : wholeMsUntil(m_byDue.begin()->first, Clock::now());
}

// The due timers are taken first: a timer event may add, remove or restart any timer, and a
// timer added now waits for the next pass.
int EventLoopTimers::fireDue() {
    const Clock::time_point now = Clock::now();
    std::vector<int> due;
    for (auto entry = m_byDue.begin(); entry != m_byDue.end() && entry->first <= now; ++entry)
        due.push_back(entry->second);
    int fired = 0;
    for (const int id : due) {
        auto found = m_timers.find(id);
        // An event sent earlier in this pass may have removed this timer or restarted it for
        // later; one still marked as firing belongs to an outer call.
        if (found == m_timers.end() || found->second.firing || found->second.due > now)
            continue;
        Timer& timer = found->second;
        // With an interval of 100 and a due time of 1000, firing at 1030 gives 1100 next; firing
        // at 1250 finds 1100 already past and gives 1350.
        const Clock::time_point next = timer.due + Milliseconds(timer.intervalMs);
        // Moved on before the event is sent, so a nested loop in the handler does not find this
        // timer still due and skip its wait.
        schedule(id, timer, next > now ? next : now + Milliseconds(timer.intervalMs));
        timer.firing = true;
        QObject* const object = timer.object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
        // Looked up again because the handler may have removed the timer, which would leave the
        // earlier reference dangling.
        found = m_timers.find(id);
        if (found != m_timers.end())
            found->second.firing = false;
    }
    return fired;
}

void EventLoopTimers::schedule(int id, Timer& timer, Clock::time_point due) {
    // The entry is found by its old due time, so it has to go before that time is overwritten.
    m_byDue.erase({timer.due, id});
    timer.due = due;
    m_byDue.emplace(due, id);
}
