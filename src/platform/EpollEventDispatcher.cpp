#include "platform/EpollEventDispatcher.h"

#include "platform/SocketDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kWakeUpToken = EpollEventDispatcher::kOwnTokens;
constexpr std::uint64_t kDescriptorBits = 0xffffffffU;

// What each notifier type watches, and what activates it: a hang-up or an error shows to the
// reader as the end of its data or a failed read, to the writer as a failed send.
constexpr std::array<std::uint32_t, 3> kWatched{EPOLLIN, EPOLLOUT, EPOLLPRI};
constexpr std::array<std::uint32_t, 3> kActivating{EPOLLIN | EPOLLHUP | EPOLLERR,
                                                   EPOLLOUT | EPOLLHUP | EPOLLERR, EPOLLPRI};

std::size_t indexOf(QSocketNotifier::Type type) {
    return static_cast<std::size_t>(type);
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent), m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_wakeUp(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (m_epoll < 0 || m_wakeUp < 0)
        qFatal("No event loop for this thread: %s", std::strerror(errno));
    epoll_event watched{};
    watched.events = EPOLLIN;
    watched.data.u64 = kWakeUpToken;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeUp, &watched) != 0)
        qFatal("No event loop for this thread: %s", std::strerror(errno));
}

EpollEventDispatcher::~EpollEventDispatcher() {
    ::close(m_wakeUp);
    ::close(m_epoll);
}

// Posted events first, then one wait, then what it brought, then the timers. Events posted
// from other threads during the wait go before the sockets' events of the same wait: a call
// posted before a peer sent something is made before the peer's bytes are handled.
bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    m_interrupted.store(false);
    emit awake();
    m_postedHere.store(false);
    QCoreApplication::sendPostedEvents();
    if (m_interrupted.load())
        return false;
    const bool mayBlock = flags.testFlag(QEventLoop::WaitForMoreEvents) && !m_postedHere.load();
    const int timeoutMs = mayBlock ? m_timers.msUntilNext() : 0;
    if (timeoutMs != 0)
        emit aboutToBlock();
    // Left uninitialised: the wait fills what it returns, and a pass comes with every block.
    std::array<epoll_event, kEventsPerPass> events;
    const int count = std::max(0, ::epoll_wait(m_epoll, events.data(), kEventsPerPass, timeoutMs));
    const std::span taken(events.data(), static_cast<std::size_t>(count));
    if (std::any_of(taken.begin(), taken.end(),
                    [](const epoll_event& event) { return event.data.u64 == kWakeUpToken; })) {
        takeWakeUp();
        QCoreApplication::sendPostedEvents();
    }
    const bool withSockets = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    std::size_t socketLayerEvents = 0;
    for (const epoll_event& event : taken) {
        if (event.data.u64 == kWakeUpToken)
            continue;
        if (withSockets && event.data.u64 >= kOwnTokens)
            activateNotifiers(event);
        else if (withSockets)
            events[socketLayerEvents++] = event;
    }
    if (socketLayerEvents > 0 && m_socketLayer)
        m_socketLayer->takeEvents(std::span(events.data(), socketLayerEvents));
    const int fired = m_timers.fireDue();
    return count > 0 || fired > 0;
}

void EpollEventDispatcher::takeWakeUp() {
    eventfd_t wakeUps = 0;
    ::eventfd_read(m_wakeUp, &wakeUps);
    m_wakeUpSent.store(false);
}

void EpollEventDispatcher::wakeUp() {
    if (QThread::currentThread() == thread()) {
        m_postedHere.store(true);
        return;
    }
    if (!m_wakeUpSent.exchange(true))
        ::eventfd_write(m_wakeUp, 1);
}

void EpollEventDispatcher::interrupt() {
    m_interrupted.store(true);
    wakeUp();
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    const int descriptor = static_cast<int>(notifier->socket());
    const auto [entry, added] = m_notifiers.try_emplace(descriptor);
    if (added) {
        entry->second.token =
            kOwnTokens | (++m_lastNotifierToken << 32) | static_cast<std::uint32_t>(descriptor);
    }
    entry->second.byType[indexOf(notifier->type())] = notifier;
    watchNotifiers(descriptor, entry->second, added);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    const int descriptor = static_cast<int>(notifier->socket());
    const auto entry = m_notifiers.find(descriptor);
    if (entry == m_notifiers.end())
        return;
    QSocketNotifier*& registered = entry->second.byType[indexOf(notifier->type())];
    if (registered == notifier)
        registered = nullptr;
    watchNotifiers(descriptor, entry->second, false);
}

// Changes what the set watches for the descriptor to what its notifiers want; a descriptor
// that nothing watches leaves the set.
void EpollEventDispatcher::watchNotifiers(int descriptor, Notifiers& notifiers, bool added) {
    epoll_event watched{};
    watched.data.u64 = notifiers.token;
    for (std::size_t type = 0; type < notifiers.byType.size(); ++type) {
        if (notifiers.byType[type] != nullptr)
            watched.events |= kWatched[type];
    }
    if (watched.events == 0) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, descriptor, nullptr);
        m_notifiers.erase(descriptor);
        return;
    }
    if (::epoll_ctl(m_epoll, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, descriptor, &watched) != 0) {
        qWarning("A socket notifier cannot watch descriptor %d: %s", descriptor,
                 std::strerror(errno));
        if (added)
            m_notifiers.erase(descriptor);
    }
}

// Each notifier is looked up again before its turn: the one before may have removed it, or
// closed the descriptor and given it to another.
void EpollEventDispatcher::activateNotifiers(const epoll_event& event) {
    const int descriptor = static_cast<int>(event.data.u64 & kDescriptorBits);
    for (std::size_t type = 0; type < kActivating.size(); ++type) {
        if ((event.events & kActivating[type]) == 0)
            continue;
        const auto entry = m_notifiers.find(descriptor);
        if (entry == m_notifiers.end() || entry->second.token != event.data.u64)
            return;
        if (QSocketNotifier* const notifier = entry->second.byType[type]) {
            QEvent activation(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &activation);
        }
    }
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject* object) {
    m_timers.add(timerId, interval, timerType, object);
}

bool EpollEventDispatcher::unregisterTimer(int timerId) {
    return m_timers.remove(timerId);
}

bool EpollEventDispatcher::unregisterTimers(QObject* object) {
    return m_timers.removeAll(object);
}

QList<QAbstractEventDispatcher::TimerInfo>
EpollEventDispatcher::registeredTimers(QObject* object) const {
    return m_timers.of(object);
}

int EpollEventDispatcher::remainingTime(int timerId) {
    return m_timers.remainingMs(timerId);
}
