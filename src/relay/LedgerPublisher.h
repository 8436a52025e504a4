#pragma once

#include "relay/ConnectionLedger.h"

#include <QObject>
#include <QTimer>

Q_DECLARE_METATYPE(LedgerState)

// Hands copies of the ledger to views on another thread: at most one per interval, and only
// when something changed, so its cost follows the interval, not the traffic.
class LedgerPublisher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LedgerPublisher)

public:
    LedgerPublisher(const ConnectionLedger& ledger, int intervalMs, QObject* parent = nullptr);

    // Publishes the ledger as it stands, then whenever it changes.
    void start();

signals:
    void published(const LedgerState& ledger);

private:
    void publishChanges();

    const ConnectionLedger& m_ledger;
    QTimer m_timer;
    std::optional<quint64> m_publishedVersion;
};
