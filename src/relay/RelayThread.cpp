#include "relay/RelayThread.h"

#include "common/ThreadHandOff.h"
#include "relay/LedgerPublisher.h"
#include "relay/RelayCore.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

// A call for the core's thread. Qt deletes the event there once it has run, so the call and
// what it holds never leave that thread again.
class PostedCall final : public QEvent {
public:
    explicit PostedCall(std::function<void()> call) : QEvent(type()), m_call(std::move(call)) {}

    static QEvent::Type type() {
        static const auto kType = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kType;
    }
    void run() { m_call(); }

private:
    std::function<void()> m_call;
};

// Runs the calls posted to it on the core's thread, in the order they were posted.
class CallTarget final : public QObject {
protected:
    bool event(QEvent* event) override {
        HandOffTaken(event);
        if (event->type() != PostedCall::type())
            return QObject::event(event);
        static_cast<PostedCall*>(event)->run();
        return true;
    }
};

} // namespace

RelayThread::RelayThread(QString settingsPath, QString programName, RelayOutput& output,
                         RelayCompanionMaker makeCompanion)
    : m_settingsPath(std::move(settingsPath)), m_programName(std::move(programName)),
      m_output(output), m_makeCompanion(std::move(makeCompanion)) {
    start();
    m_built.acquire();
}

RelayThread::~RelayThread() {
    quit();
    wait();
}

void RelayThread::run() {
    CallTarget context;
    const std::unique_ptr<RelayCompanion> companion =
        m_makeCompanion ? m_makeCompanion(m_output) : nullptr;
    RelayCore core(m_settingsPath, m_programName, companion ? companion->output() : m_output);
    if (companion)
        companion->attach(core);
    LedgerPublisher publisher(core.Ledger(), kLedgerIntervalMs);
    m_context = &context;
    m_core = &core;
    m_publisher = &publisher;
    m_built.release();
    exec();
}

void RelayThread::postCall(std::function<void()> call) {
    auto* posted = new PostedCall(std::move(call));
    HandOffSent(posted);
    QCoreApplication::postEvent(m_context, posted);
}

void RelayThread::runAndWait(const std::function<void()>& call) {
    std::binary_semaphore done{0};
    postCall([&] {
        call();
        done.release();
    });
    done.acquire();
}
