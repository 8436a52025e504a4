#pragma once

#include "relay/ConnectionLedger.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <optional>

Q_DECLARE_METATYPE(LedgerState)

// Hands copies of the ledger to views on another thread: at most one per interval, only when
// something changed, and none while the last one is not yet taken, so its cost follows the
// interval, not the traffic, and a view that stalls holds one copy, never a pile of them.
class LedgerPublisher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LedgerPublisher)

public:
    LedgerPublisher(const ConnectionLedger& ledger, int intervalMs, QObject* parent = nullptr);

    // Publishes the ledger as it stands, then whenever it changes.
    void start();
    // The receiver has the last copy; the next may go. Any thread.
    void taken();

signals:
    void published(const LedgerState& ledger);

private:
    void publishChanges();

    const ConnectionLedger& m_ledger;
    QTimer m_timer;
    std::optional<quint64> m_publishedVersion;
    std::atomic<bool> m_waitingToBeTaken{false};
};
