#pragma once

#include "relay/ConnectionLedger.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <optional>

Q_DECLARE_METATYPE(LedgerChanges)

// Keeps a copy of the ledger on another thread up to date: it hands over what changed since the
// last hand-over, at most once per interval, only when something changed, and never while the
// last is not yet taken. Its cost follows the interval and the connections that changed, not
// the traffic or the connections that stay idle, and a view that stalls holds one hand-over,
// never a pile of them. The first hand-over after a start holds everything.
class LedgerPublisher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LedgerPublisher)

public:
    LedgerPublisher(const ConnectionLedger& ledger, int intervalMs, QObject* parent = nullptr);

    // Publishes the ledger as it stands, then whenever it changes.
    void start();
    // The receiver has applied the last changes; the next may go. Any thread.
    void taken();

signals:
    // Apply each to the copy, in order.
    void published(const LedgerChanges& changes);

private:
    void publishChanges();

    const ConnectionLedger& m_ledger;
    QTimer m_timer;
    std::optional<quint64> m_publishedVersion;
    std::atomic<bool> m_waitingToBeTaken{false};
};
