#include "relay/RateMeter.h"

void RateMeter::sample(qint64 clockMs, qint64 total) {
    m_samples.push_back({clockMs, total});
    // The oldest sample kept is the last one at least kSpanMs old, so the span stays whole.
    while (m_samples.size() > 2 && clockMs - m_samples.at(1).clockMs >= kSpanMs)
        m_samples.pop_front();
}

double RateMeter::perSecond() const {
    if (m_samples.size() < 2)
        return 0;
    const Sample& first = m_samples.front();
    const Sample& last = m_samples.back();
    const qint64 spanMs = last.clockMs - first.clockMs;
    return spanMs > 0 ? static_cast<double>(last.total - first.total) * 1000.0 /
                            static_cast<double>(spanMs)
                      : 0;
}
