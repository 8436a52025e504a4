#pragma once

#include "relay/RateMeter.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

class LedgerState;

// The counters at a glance in the tool strip: devices connected, the link's state, and the
// rate each way over the last seconds, renewed once a second; and, while the recorder holds
// the relay back, that it does, since the rates then drop for no reason the peers show.
class CountersLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CountersLabel)

public:
    static constexpr int kIntervalMs = 1000;

    CountersLabel(const LedgerState& ledger, QWidget* parent);

    // Samples the totals and shows the counters; the timer calls it.
    void renew();
    void setRecorderBehind(bool behind);

private:
    void showCounters();

    const LedgerState& m_ledger;
    QElapsedTimer m_clock;
    RateMeter m_upstream;
    RateMeter m_downstream;
    bool m_recorderBehind = false;
    QTimer m_timer;
};
