#include "common/ThreadCalls.h"

#include "common/Failure.h"
#include "common/ThreadHandOff.h"

#include <QCoreApplication>
#include <QEvent>
#include <exception>
#include <memory>
#include <semaphore>

namespace {

// A call for the object's thread. Qt deletes the event there once it has run, so the call and
// what it holds never leave that thread again. An event deleted unrun, because the object was
// closed or went first, runs what stands in for its call.
class PostedCall final : public QEvent {
public:
    PostedCall(std::function<void()> call, std::function<void()> dropped)
        : QEvent(type()), m_call(std::move(call)), m_dropped(std::move(dropped)) {}
    ~PostedCall() override {
        if (m_dropped)
            m_dropped();
    }
    PostedCall(const PostedCall&) = delete;
    PostedCall& operator=(const PostedCall&) = delete;
    PostedCall(PostedCall&&) = delete;
    PostedCall& operator=(PostedCall&&) = delete;

    static QEvent::Type type() {
        static const auto kType = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kType;
    }
    void run() {
        m_dropped = nullptr;
        m_call();
    }

private:
    std::function<void()> m_call;
    std::function<void()> m_dropped;
};

} // namespace

ThreadCalls::ThreadCalls(QObject* parent) : QObject(parent) {}

ThreadCalls::~ThreadCalls() {
    close();
}

void ThreadCalls::post(std::function<void()> call) {
    post(std::move(call), {});
}

void ThreadCalls::post(std::function<void()> call, std::function<void()> dropped) {
    {
        const std::scoped_lock lock(m_closing);
        if (!m_closed) {
            auto* posted = new PostedCall(std::move(call), std::move(dropped));
            HandOffSent(posted);
            QCoreApplication::postEvent(this, posted);
            return;
        }
    }
    if (dropped)
        dropped();
}

// The caller's wait is shared with the call, so that whichever lets the caller go may still
// touch it after the caller has gone on.
void ThreadCalls::runAndWait(const std::function<void()>& call) {
    struct Waiting {
        std::binary_semaphore done{0};
        std::exception_ptr failure;
    };
    const auto waiting = std::make_shared<Waiting>();
    post(
        [waiting, &call] {
            try {
                call();
            } catch (...) {
                waiting->failure = std::current_exception();
            }
            waiting->done.release();
        },
        [waiting] {
            waiting->failure =
                std::make_exception_ptr(Failure(QStringLiteral("线程已结束, 调用未执行")));
            waiting->done.release();
        });
    waiting->done.acquire();
    if (waiting->failure)
        std::rethrow_exception(waiting->failure);
}

void ThreadCalls::close() {
    {
        const std::scoped_lock lock(m_closing);
        m_closed = true;
    }
    QCoreApplication::removePostedEvents(this, PostedCall::type());
}

bool ThreadCalls::event(QEvent* event) {
    HandOffTaken(event);
    if (event->type() != PostedCall::type())
        return QObject::event(event);
    static_cast<PostedCall*>(event)->run();
    return true;
}
