/*
 * Keeps the times of recent refusals in a sliding window and derives the next refusal's delay from
 * their count.
 */
#include "control/WrongTokenPace.h"

WrongTokenPace::WrongTokenPace() {
    m_clock.start();
}

int WrongTokenPace::delayForNextRefusal() {
    const qint64 now = m_clock.elapsed();
    m_recent.removeIf([now](qint64 at) { return now - at >= kWindowMs; });
    const bool tooMany = m_recent.size() >= kFreeRefusals;
    // The oldest time makes room for the new one, so the list stays at five while delayed refusals
    // still count.
    if (tooMany)
        m_recent.removeFirst();
    m_recent.append(now);
    return tooMany ? kDelayMs : 0;
}
