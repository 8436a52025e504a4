#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <type_traits>

// Runs calls posted from any thread on the thread this object lives on, one at a time, in the
// order they were posted. Each post is a hand-off that a ThreadSanitizer build sees
// (ThreadHandOff.h): what the posting thread did before happens before the call. Once closed
// (when its thread's loop has ended, at the latest when the object goes), it runs no call any
// more: the calls still waiting are dropped, and later ones at once, so that no caller waits for
// a loop that will never run its call.
class ThreadCalls final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreadCalls)

public:
    explicit ThreadCalls(QObject* parent = nullptr);
    // Closes first.
    ~ThreadCalls() override;

    // Any thread.
    void post(std::function<void()> call);
    // Any thread but this object's own: runs the call here, after every call posted before it,
    // and waits for it. What the call throws is thrown here, to the caller; a call that will
    // never run fails with a Failure, at once when the object is closed already.
    void runAndWait(const std::function<void()>& call);
    // Any thread: from now on no call runs here.
    void close();

protected:
    bool event(QEvent* event) override;

private:
    // dropped runs in place of a call that will never run.
    void post(std::function<void()> call, std::function<void()> dropped);

    std::mutex m_closing;
    bool m_closed = false;
};

// Hands each emission of a signal to a call on the thread of `calls`, through a post: the
// signal's arguments are copied, and the call is dropped with `calls`. Connect on the thread
// that emits, so that the connection is that thread's own from the start.
template <typename Sender, typename... Args, typename Call>
QMetaObject::Connection Forward(const Sender* sender, void (Sender::*signal)(Args...),
                                ThreadCalls& calls, Call call) {
    return QObject::connect(
        sender, signal, &calls,
        [&calls, call](const std::decay_t<Args>&... arguments) {
            calls.post([call, arguments...] { call(arguments...); });
        },
        Qt::DirectConnection);
}
