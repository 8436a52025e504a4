#pragma once

#include "relay/RateMeter.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

class LedgerState;

// The counters at a glance in the tool strip: devices connected, the link's state, and the
// rate each way over the last seconds, renewed once a second.
class CountersLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CountersLabel)

public:
    static constexpr int kIntervalMs = 1000;

    CountersLabel(const LedgerState& ledger, QWidget* parent);

    // Samples the totals and shows the counters; the timer calls it.
    void renew();

private:
    const LedgerState& m_ledger;
    QElapsedTimer m_clock;
    RateMeter m_upstream;
    RateMeter m_downstream;
    QTimer m_timer;
};
