#pragma once

#include "relay/RelayCompanion.h"

#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <semaphore>
#include <type_traits>

class LedgerPublisher;
class RelayCore;
class RelayOutput;
class ThreadCalls;

// Runs a relay core on a thread of its own, with its own event loop: the sockets, their timers,
// the supervision and the hand-off to the recorder live there, so nothing another thread does
// ever delays a block. Other threads reach the core only through queued calls (connections to
// its slots, post(), call()) and read its ledger through the publisher's snapshots.
class RelayThread final : public QThread {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RelayThread)

public:
    static constexpr int kLedgerIntervalMs = 100;

    // Builds the core on the new thread and returns once it is built, its settings loaded.
    // output is called on the core's thread. makeCompanion, when given, makes what the front
    // end adds beside the core on that thread.
    RelayThread(QString settingsPath, QString programName, RelayOutput& output,
                RelayCompanionMaker makeCompanion = {});
    // Ends the event loop, destroys the core on its thread (the record's files are completed,
    // but for a writer whose disk hangs, which is waited for 2 s at most) and waits for the
    // thread.
    ~RelayThread() override;

    // For connections and queued calls only: the core's members belong to its thread.
    RelayCore& core() const { return *m_core; }
    LedgerPublisher& ledgerPublisher() const { return *m_publisher; }
    // Runs calls on the core's thread; post() and call() go through it.
    ThreadCalls& calls() const { return *m_context; }

    // Queues the call on the core's thread, after every call queued before it.
    template <typename Call> void post(Call call) {
        postCall([this, call = std::move(call)]() mutable { call(*m_core); });
    }
    // Runs the call on the core's thread, after every call queued before it, and returns its
    // result. The caller waits for the core; the core never waits for the caller. What the call
    // throws is thrown here; once the core's loop has ended, the call fails with a Failure.
    template <typename Call> auto call(Call call) {
        using Result = std::invoke_result_t<Call, RelayCore&>;
        if constexpr (std::is_void_v<Result>) {
            runAndWait([&] { call(*m_core); });
        } else {
            Result result{};
            runAndWait([&] { result = call(*m_core); });
            return result;
        }
    }

protected:
    void run() override;

private:
    void postCall(std::function<void()> call);
    void runAndWait(const std::function<void()>& call);

    QString m_settingsPath;
    QString m_programName;
    RelayOutput& m_output;
    RelayCompanionMaker m_makeCompanion;
    // A standard semaphore rather than Qt's: a ThreadSanitizer build sees its hand-off.
    std::binary_semaphore m_built{0};
    std::binary_semaphore m_quitSent{0};
    RelayCore* m_core = nullptr;
    LedgerPublisher* m_publisher = nullptr;
    // Outlives the core's loop, so that a call made after it has ended fails instead of
    // reaching an object that is gone.
    std::unique_ptr<ThreadCalls> m_context;
};
