#pragma once

#include <QtGlobal>
#include <deque>

// The rate of a growing total over the last seconds, from samples of the total taken about
// once a second on a monotonic clock.
class RateMeter final {
public:
    static constexpr qint64 kSpanMs = 5000;

    void sample(qint64 clockMs, qint64 total);
    // Per second over the samples of the last kSpanMs; 0 before there are two.
    double perSecond() const;

private:
    struct Sample {
        qint64 clockMs;
        qint64 total;
    };
    std::deque<Sample> m_samples;
};
