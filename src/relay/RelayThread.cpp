#include "relay/RelayThread.h"

#include "common/ThreadCalls.h"
#include "common/ThreadHandOff.h"
#include "common/ThreadScheduling.h"
#include "platform/EpollEventDispatcher.h"
#include "relay/AccompaniedCore.h"
#include "relay/LedgerPublisher.h"
#include "relay/RelayCore.h"

RelayThread::RelayThread(QString settingsPath, QString programName, RelayOutput& output,
                         RelayCompanionMaker makeCompanion)
    : m_settingsPath(std::move(settingsPath)), m_programName(std::move(programName)),
      m_output(output), m_makeCompanion(std::move(makeCompanion)),
      m_context(std::make_unique<ThreadCalls>()) {
    m_context->moveToThread(this);
    setEventDispatcher(new EpollEventDispatcher());
    start();
    m_built.acquire();
}

// The end is a hand-off both ways. The core's end waits for the caller's word that the quit is
// out, so it follows all the caller did before, the quit's wake-up of the thread included (it
// takes connections that the caller made to the core's objects with it, and the thread's
// wake-up with its event loop). The caller sees all the core's end did once the thread is gone.
RelayThread::~RelayThread() {
    quit();
    m_quitSent.release();
    wait();
    HandOffTaken(this);
}

void RelayThread::run() {
    ScheduleCallingThread(ThreadScheduling::Normal);
    {
        const AccompaniedCore accompanied(m_settingsPath, m_programName, m_output, m_makeCompanion);
        RelayCore& core = accompanied.core();
        LedgerPublisher publisher(core.ledger(), kLedgerIntervalMs);
        m_core = &core;
        m_publisher = &publisher;
        m_built.release();
        exec();
        // Calls that came too late fail now, on this thread, before the core goes.
        m_context->close();
        m_quitSent.acquire();
    }
    HandOffSent(this);
}

void RelayThread::postCall(std::function<void()> call) {
    m_context->post(std::move(call));
}

void RelayThread::runAndWait(const std::function<void()>& call) {
    m_context->runAndWait(call);
}
