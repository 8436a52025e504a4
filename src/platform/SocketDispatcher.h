#pragma once

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>

class EpollEventDispatcher;
class QSocketNotifier;
struct epoll_event;

// The epoll set of one thread: every socket of the layer on that thread is watched through it.
// On a thread whose event loop is an EpollEventDispatcher the set is the loop's own, which
// waits on the sockets directly; on any other, the event loop watches only the set's
// descriptor. A pass of the event loop then costs the same however many connections are idle,
// and only sockets with work are visited.
// Level-triggered: what a wake-up leaves undone (a read left in the system, events past the
// cap) comes again at the next one, so no socket starves the others and the rest of the event
// loop (timers, queued calls, the window) runs between wake-ups.
class SocketDispatcher final : public std::enable_shared_from_this<SocketDispatcher> {
public:
    // Events taken per wake-up. A handler does one read of at most 32 KiB, so a wake-up stays
    // within a few milliseconds even when every one of them has a block to pass on.
    static constexpr int kEventsPerWakeUp = 256;

    struct Handlers {
        std::function<void()> readable;
        std::function<void()> writable;
    };

    // One socket in the set. Events carry its token, never the descriptor: a descriptor closed
    // and given to a new socket within one wake-up must not get the old socket's events.
    struct Registration {
        std::uint64_t token = 0;
        int descriptor = -1;
        // The events the set watches for it now; 0 while it is out of the set.
        std::uint32_t interest = 0;
        bool removed = false;
        Handlers handlers;
    };

    // The set of the calling thread, made when the first socket needs it; it lasts while any
    // socket of the thread is registered. Null, with errno set, when the system refuses a set
    // (descriptors exhausted).
    static std::shared_ptr<SocketDispatcher> ofThisThread();
    ~SocketDispatcher();
    SocketDispatcher(const SocketDispatcher&) = delete;
    SocketDispatcher& operator=(const SocketDispatcher&) = delete;
    SocketDispatcher(SocketDispatcher&&) = delete;
    SocketDispatcher& operator=(SocketDispatcher&&) = delete;

    // Registers the descriptor, watching nothing yet.
    std::shared_ptr<Registration> add(int descriptor, Handlers handlers);
    // Watches for reading and writing as asked. The set is changed only when the interest
    // differs from what it watches; a socket that wants nothing leaves the set, so a paused
    // connection whose peer has gone does not wake the thread again and again. Returns 0, or
    // the system error that kept the set from being changed (the interest stays as it was).
    int setInterest(Registration& registration, bool read, bool write);
    // Takes effect at once: events of the current wake-up still waiting for it are dropped. The
    // descriptor is left open.
    void remove(Registration& registration);

    // Events taken from the set since it was made, for checking that idle sockets cost nothing.
    quint64 eventsTaken() const { return m_eventsTaken; }

    // Runs the handlers of the events, which the set gave.
    void takeEvents(std::span<const epoll_event> events);

private:
    SocketDispatcher();
    void takeOwnSetEvents();

    int m_epoll = -1;
    // One of the two: the event loop whose set this is, or the notifier of a set of its own.
    EpollEventDispatcher* m_loop = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    std::uint64_t m_lastToken = 0;
    quint64 m_eventsTaken = 0;
    std::unordered_map<std::uint64_t, std::shared_ptr<Registration>> m_registrations;
};
