/*
 * Routes epoll events to the read and write handlers of a thread's sockets. ofThisThread hands out
 * the shared set, add issues a registration, and setInterest decides what the kernel reports for
 * it. Events arrive through takeEvents, either from an EpollEventDispatcher or from
 * takeOwnSetEvents when a notifier watches a separate set, and are matched to registrations by
 * token.
 */
#include "platform/SocketDispatcher.h"

#include "platform/EpollEventDispatcher.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// A peer's end or an error shows to whichever side is watched: the read sees it as an empty
// read or an error, the send as a failed send.
constexpr std::uint32_t kReadable = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr std::uint32_t kWritable = EPOLLOUT | EPOLLHUP | EPOLLERR;

// Weak, so the thread keeps no set alive by itself: once the last owner lets go, lock() fails and
// the next call makes a new one.
std::weak_ptr<SocketDispatcher>& setOfThisThread() {
    thread_local std::weak_ptr<SocketDispatcher> set;
    return set;
}

} // namespace

std::shared_ptr<SocketDispatcher> SocketDispatcher::ofThisThread() {
    std::weak_ptr<SocketDispatcher>& current = setOfThisThread();
    if (std::shared_ptr<SocketDispatcher> existing = current.lock())
        return existing;
    std::shared_ptr<SocketDispatcher> made(new SocketDispatcher());
    if (made->m_epoll < 0) {
        // Saved because destroying the half-made set may overwrite errno, which the caller reads.
        const int error = errno;
        made.reset();
        errno = error;
        return nullptr;
    }
    current = made;
    return made;
}

SocketDispatcher::SocketDispatcher() {
    m_loop = qobject_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance());
    if (m_loop) {
        m_epoll = m_loop->epollDescriptor();
        m_loop->attachSocketLayer(this);
        return;
    }
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return;
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier,
                     [this] { takeOwnSetEvents(); });
}

// The last socket may leave from inside a wake-up, while the notifier's signal is delivered.
SocketDispatcher::~SocketDispatcher() {
    // The descriptor came from the loop, so it is left open here.
    if (m_loop) {
        m_loop->attachSocketLayer(nullptr);
        return;
    }
    if (m_notifier) {
        // Disabled before the descriptor is closed below, so the notifier does not watch a closed
        // number until its deferred deletion.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
    }
    if (m_epoll >= 0)
        ::close(m_epoll);
}

std::shared_ptr<SocketDispatcher::Registration> SocketDispatcher::add(int descriptor,
                                                                      Handlers handlers) {
    auto registration = std::make_shared<Registration>();
    registration->token = ++m_lastToken;
    registration->descriptor = descriptor;
    registration->handlers = std::move(handlers);
    m_registrations.emplace(registration->token, registration);
    return registration;
}

int SocketDispatcher::setInterest(Registration& registration, bool read, bool write) {
    const std::uint32_t wanted = (read ? EPOLLIN : 0U) | (write ? EPOLLOUT : 0U);
    if (registration.removed || wanted == registration.interest)
        return 0;
    // From no interest to EPOLLIN is an ADD, adding EPOLLOUT is a MOD, and back to none is a DEL.
    const int operation = registration.interest == 0 ? EPOLL_CTL_ADD
                          : wanted == 0              ? EPOLL_CTL_DEL
                                                     : EPOLL_CTL_MOD;
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = registration.token;
    if (::epoll_ctl(m_epoll, operation, registration.descriptor, &event) != 0)
        return errno;
    registration.interest = wanted;
    return 0;
}

void SocketDispatcher::remove(Registration& registration) {
    if (registration.removed)
        return;
    // Must come before removed is set, since setInterest does nothing for a removed registration.
    setInterest(registration, false, false);
    registration.removed = true;
    // Cleared even if the kernel call failed, so takeEvents calls neither handler through a
    // registration it still holds.
    registration.interest = 0;
    registration.handlers = {};
    m_registrations.erase(registration.token);
}

void SocketDispatcher::takeOwnSetEvents() {
    std::array<epoll_event, kEventsPerWakeUp> events{};
    // A zero timeout collects what is ready without blocking the event loop.
    const int count = ::epoll_wait(m_epoll, events.data(), kEventsPerWakeUp, 0);
    if (count > 0)
        takeEvents(std::span(events.data(), static_cast<std::size_t>(count)));
}

// Each handler is checked against the interest of the moment: an earlier handler of the same
// wake-up may have paused, closed or handed over any socket. Handlers are copied before the
// call, since the one running may replace them.
void SocketDispatcher::takeEvents(std::span<const epoll_event> events) {
    // A handler may drop the last outside reference to this set, and the loop still uses
    // m_registrations afterwards.
    const std::shared_ptr<SocketDispatcher> keepAlive = shared_from_this();
    m_eventsTaken += events.size();
    for (const epoll_event& event : events) {
        const auto found = m_registrations.find(event.data.u64);
        if (found == m_registrations.end())
            continue;
        // Keeps the registration valid when the read handler removes it; its interest is then 0
        // and the write step below is skipped.
        const std::shared_ptr<Registration> registration = found->second;
        const std::uint32_t ready = event.events;
        if ((ready & kReadable) != 0 && (registration->interest & EPOLLIN) != 0) {
            const std::function<void()> readable = registration->handlers.readable;
            if (readable)
                readable();
        }
        if ((ready & kWritable) != 0 && (registration->interest & EPOLLOUT) != 0) {
            const std::function<void()> writable = registration->handlers.writable;
            if (writable)
                writable();
        }
    }
}
