#pragma once

#include <QObject>
#include <functional>
#include <type_traits>

// Runs calls posted from any thread on the thread this object lives on, one at a time, in the
// order they were posted. Each post is a hand-off that a ThreadSanitizer build sees
// (ThreadHandOff.h): what the posting thread did before happens before the call. Calls still
// waiting when the object goes are dropped.
class ThreadCalls final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreadCalls)

public:
    explicit ThreadCalls(QObject* parent = nullptr);
    ~ThreadCalls() override;

    // Any thread.
    void post(std::function<void()> call);

protected:
    bool event(QEvent* event) override;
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
