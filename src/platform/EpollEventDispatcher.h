#pragma once

#include "platform/EventLoopTimers.h"

#include <QAbstractEventDispatcher>

#include <array>
#include <atomic>
#include <cstdint>
#include <unordered_map>

class QSocketNotifier;
class SocketDispatcher;

// An event loop for a thread that relays: one epoll set holds the thread's wake-up, its Qt
// socket notifiers and every socket of the socket layer, and a pass of the loop makes one
// system call to wait for all of them, with the next timer as its timeout. Qt's own loops wait
// in poll() on the socket layer's set and then ask the set for its events: two system calls to
// learn of each block relayed, where a loop that waits on the sockets directly makes one.
//
// The loop runs posted events, then waits, then runs what the wait brought (socket events in
// the order the set gave them), then the timers that fell due, as Qt's loops do. Waking it
// from another thread costs one write however many events are posted before it wakes; a post
// from its own thread costs none, it only keeps the next wait from blocking.
//
// A pass that excludes socket notifiers leaves their events in the set, level-triggered, for
// the next pass.
class EpollEventDispatcher final : public QAbstractEventDispatcher {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EpollEventDispatcher)

public:
    // Events taken per pass: each socket event is one read of at most 32 KiB or one send, so
    // a pass stays within a few milliseconds.
    static constexpr int kEventsPerPass = 256;
    // Tokens from here up are the loop's own; the socket layer's tokens stay below.
    static constexpr std::uint64_t kOwnTokens = std::uint64_t{1} << 63;

    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

    // The loop's epoll set, which the thread's socket layer shares.
    int epollDescriptor() const { return m_epoll; }
    // The loop hands the events of tokens below kOwnTokens to the socket layer; null detaches
    // it.
    void attachSocketLayer(SocketDispatcher* socketLayer) { m_socketLayer = socketLayer; }

private:
    // The notifiers of one descriptor, by type (read, write, exception).
    struct Notifiers {
        std::uint64_t token = 0;
        std::array<QSocketNotifier*, 3> byType{};
    };

    void takeWakeUp();
    void activateNotifiers(const struct epoll_event& event);
    void watchNotifiers(int descriptor, Notifiers& notifiers, bool added);

    int m_epoll = -1;
    int m_wakeUp = -1;
    std::atomic<bool> m_wakeUpSent{false};
    std::atomic<bool> m_postedHere{false};
    std::atomic<bool> m_interrupted{false};
    std::uint64_t m_lastNotifierToken = 0;
    std::unordered_map<int, Notifiers> m_notifiers;
    EventLoopTimers m_timers;
    SocketDispatcher* m_socketLayer = nullptr;
};
