#include "relay/LedgerPublisher.h"

LedgerPublisher::LedgerPublisher(const ConnectionLedger& ledger, int intervalMs, QObject* parent)
    : QObject(parent), m_ledger(ledger) {
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LedgerPublisher::publishChanges);
}

void LedgerPublisher::start() {
    m_publishedVersion.reset();
    publishChanges();
    m_timer.start();
}

void LedgerPublisher::publishChanges() {
    if (m_publishedVersion == m_ledger.version())
        return;
    m_publishedVersion = m_ledger.version();
    emit published(m_ledger.snapshot());
}
