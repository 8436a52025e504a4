#include "common/ThreadCalls.h"

#include "common/ThreadHandOff.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

// A call for the object's thread. Qt deletes the event there once it has run, so the call and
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

} // namespace

ThreadCalls::ThreadCalls(QObject* parent) : QObject(parent) {}

ThreadCalls::~ThreadCalls() = default;

void ThreadCalls::post(std::function<void()> call) {
    auto* posted = new PostedCall(std::move(call));
    HandOffSent(posted);
    QCoreApplication::postEvent(this, posted);
}

bool ThreadCalls::event(QEvent* event) {
    HandOffTaken(event);
    if (event->type() != PostedCall::type())
        return QObject::event(event);
    static_cast<PostedCall*>(event)->run();
    return true;
}
