#include "relay/RelayThread.h"

#include "relay/LedgerPublisher.h"
#include "relay/RelayCore.h"

RelayThread::RelayThread(QString settingsPath, QString programName, RelayOutput& output)
    : m_settingsPath(std::move(settingsPath)), m_programName(std::move(programName)),
      m_output(output) {
    start();
    m_built.acquire();
}

RelayThread::~RelayThread() {
    quit();
    wait();
}

void RelayThread::run() {
    QObject context;
    RelayCore core(m_settingsPath, m_programName, m_output);
    LedgerPublisher publisher(core.Ledger(), kLedgerIntervalMs);
    m_context = &context;
    m_core = &core;
    m_publisher = &publisher;
    m_built.release();
    exec();
}
