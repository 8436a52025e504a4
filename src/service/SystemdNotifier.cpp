/*
 * Reports the service's state to systemd from timers and relay events on the Qt event loop.
 * Readiness is announced once, at the first moment the listener is found active, and carries the
 * first status. After that a one-second timer compares a freshly built status with the last one
 * sent and sends only a change. Reload and stop notices are sent directly when the owner calls for
 * them.
 */
#include "service/SystemdNotifier.h"

#include "platform/Listener.h"
#include "relay/ConnectionLedger.h"
#include "relay/RelayCore.h"

#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <systemd/sd-daemon.h>

namespace {

constexpr int kStatusIntervalMs = 1000;

// A failed notification (no such socket, nobody reading) changes nothing for the relay.
void notify(const QByteArray& state) {
    ::sd_notify(0, state.constData());
}

QByteArray monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // 5 s and 250000 ns give 5000250.
    return QByteArray::number(qint64{now.tv_sec} * 1000000 + now.tv_nsec / 1000);
}

const char* linkStateText(LinkState state) {
    switch (state) {
    case LinkState::Idle:
        return "not connected";
    case LinkState::LookingUp:
        return "looking up the server";
    case LinkState::Connecting:
        return "connecting";
    case LinkState::Connected:
        return "connected";
    }
    return "";
}

} // namespace

SystemdNotifier::SystemdNotifier(const RelayCore& core, QObject* parent)
    : QObject(parent), m_core(core), m_statusTimer(new QTimer(this)) {
    // Qt's default coarse timer may be off by up to 5 percent of the interval, which could bring
    // two statuses closer together than a second.
    m_statusTimer->setTimerType(Qt::PreciseTimer);
    m_statusTimer->setInterval(kStatusIntervalMs);
    connect(m_statusTimer, &QTimer::timeout, this, &SystemdNotifier::renewStatus);
    m_statusTimer->start();
    connect(&core.events(), &RelayEvents::serviceStarted, this, &SystemdNotifier::becomeReady);

    std::uint64_t watchdogUs = 0;
    // The zero leaves the watchdog's environment variables in place; a positive result means
    // systemd expects the pings.
    if (::sd_watchdog_enabled(0, &watchdogUs) > 0) {
        auto* watchdog = new QTimer(this);
        // Microseconds divided by 2000 are half the interval in milliseconds: 30000000 gives
        // 15000. An interval under 2000 would give 0, which would fire without pause, so 1 is the
        // least.
        watchdog->setInterval(std::max<int>(1, static_cast<int>(watchdogUs / 2000)));
        // The ping depends on the event loop: if the loop hangs, the pings stop and systemd
        // notices.
        connect(watchdog, &QTimer::timeout, this, [] { notify("WATCHDOG=1"); });
        watchdog->start();
    }
}

// systemd compares the time stamp with its own monotonic clock to tie the notice to a reload, so
// it is taken afresh for each call. A call to reloaded() has to follow to end the reloading state.
void SystemdNotifier::reloading() {
    notify("RELOADING=1\nMONOTONIC_USEC=" + monotonicMicroseconds());
}

void SystemdNotifier::reloaded() {
    notify("READY=1");
}

void SystemdNotifier::stopping() {
    notify("STOPPING=1");
}

// The listener may open at a start or at any later tick of the core's timer.
void SystemdNotifier::becomeReady() {
    // The service may start more than once, but m_ready lets the announcement out only the first
    // time.
    if (m_ready || !m_core.listener().isActive())
        return;
    m_ready = true;
    m_status = statusText();
    // The next status goes a whole interval after this one.
    m_statusTimer->start();
    notify("READY=1\nSTATUS=" + m_status);
}

// Before it is ready, the service has nothing to say but why it cannot be.
void SystemdNotifier::renewStatus() {
    // Tried again at each tick, since the listener may have opened without a new start. If this
    // succeeds, m_status is already set and the comparison below normally sends nothing more.
    if (!m_ready)
        becomeReady();
    if (!m_ready && m_core.listenError().isEmpty())
        return;
    const QByteArray status = statusText();
    if (status == m_status)
        return;
    m_status = status;
    notify("STATUS=" + m_status);
}

// One device and a listening port give "1 device connected, server link connected"; a listen error
// is put in front, ended by a semicolon.
QByteArray SystemdNotifier::statusText() const {
    QByteArray text;
    if (const QString& problem = m_core.listenError(); !problem.isEmpty())
        text = "port " + QByteArray::number(static_cast<quint16>(m_core.listener().port())) +
               " not listening: " + problem.toUtf8() + "; ";
    const qsizetype devices = m_core.ledger().liveDeviceCount();
    return text + QByteArray::number(devices) + (devices == 1 ? " device" : " devices") +
           " connected, server link " + linkStateText(m_core.ledger().link().state);
}
