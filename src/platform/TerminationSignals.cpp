#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kEndingSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler; one program has one instance.
int g_signalPipe[2] = {-1, -1};

extern "C" void onEndingSignal(int number) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(number);
    // A full pipe already holds a request to end.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(HangUp hangUp, QObject* parent)
    : QObject(parent), m_hangUp(hangUp) {
    ::signal(SIGXFSZ, SIG_IGN);
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onSignalled);
    for (int number : kEndingSignals) {
        struct sigaction action {};
        action.sa_handler = onEndingSignal;
        sigemptyset(&action.sa_mask);
        // The first request to end runs the orderly shutdown; a second one, while that hangs,
        // meets the default action and ends the program at once.
        const bool ends = number != SIGHUP || m_hangUp == HangUp::Ends;
        action.sa_flags = SA_RESTART | (ends ? SA_RESETHAND : 0);
        ::sigaction(number, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    if (!m_notifier)
        return;
    for (int number : kEndingSignals)
        ::signal(number, SIG_DFL);
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
}

// Signals that came together are served in order; a request to end ends the loop, and what
// came after it no longer matters.
void TerminationSignals::onSignalled() {
    std::array<char, 16> drained{};
    ssize_t got = 0;
    while ((got = ::read(g_signalPipe[0], drained.data(), drained.size())) > 0) {
        for (ssize_t index = 0; index < got; ++index) {
            if (drained[index] == SIGHUP && m_hangUp == HangUp::Reloads) {
                emit reloadRequested();
                continue;
            }
            // Whatever comes next, while the shutdown runs, ends the program as it would
            // without us.
            for (int number : kEndingSignals)
                ::signal(number, SIG_DFL);
            QCoreApplication::quit();
            return;
        }
    }
}
