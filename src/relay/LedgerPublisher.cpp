/*
 * Timer ticks and start() both lead to publishChanges(), which stays silent until taken() clears
 * the flag and the ledger's version has moved.
 */
#include "relay/LedgerPublisher.h"

LedgerPublisher::LedgerPublisher(const ConnectionLedger& ledger, int intervalMs, QObject* parent)
    : QObject(parent), m_ledger(ledger) {
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LedgerPublisher::publishChanges);
}

void LedgerPublisher::start() {
    // An empty version equals no ledger version, so the first hand-over goes out even for an
    // unchanged ledger.
    m_publishedVersion.reset();
    m_waitingToBeTaken = false;
    publishChanges();
    m_timer.start();
}

void LedgerPublisher::taken() {
    m_waitingToBeTaken = false;
}

void LedgerPublisher::publishChanges() {
    if (m_waitingToBeTaken || m_publishedVersion == m_ledger.version())
        return;
    LedgerChanges changes = m_ledger.changesSince(m_publishedVersion);
    m_publishedVersion = m_ledger.version();
    // Set before the emit, so that a receiver calling taken() from its slot is not overruled.
    m_waitingToBeTaken = true;
    emit published(changes);
}
