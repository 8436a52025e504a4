/*
 * Queues pieces and releases them from the front through pump, which every change that could let
 * something go on calls: a push, a released hold, a new rate, dropped delays or the timer. Each
 * pass either delivers a portion or arms the one timer for the front piece and stops. Signals and
 * deliveries run inside these calls, so receivers may call back into the pipe.
 */
#include "fault/FaultPipe.h"

#include <QTimer>
#include <algorithm>
#include <chrono>

namespace {

constexpr qint64 kMicrosecondsPerSecond = 1'000'000;
// A limited rate goes on in portions of at most this long a time's worth.
constexpr qint64 kPortionUs = 100'000;

} // namespace

FaultPipe::FaultPipe(QObject* parent) : QObject(parent), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &FaultPipe::pump);
}

FaultPipe::~FaultPipe() = default;

qint64 FaultPipe::SteadyMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void FaultPipe::push(Piece piece) {
    if (piece.bytes.isEmpty())
        return;
    m_bytes += piece.bytes.size();
    m_pieces.push_back(std::move(piece));
    updateBacklog();
    pump();
}

// Holding leaves a running timer alone; if it fires meanwhile, pump sends nothing.
void FaultPipe::setHeld(bool held) {
    m_held = held;
    if (!held)
        pump();
}

void FaultPipe::setRate(qint64 bytesPerSecond) {
    if (bytesPerSecond == m_rate)
        return;
    m_rate = bytesPerSecond;
    // Credit gathered at the old rate is not spent at the new one. The early return above keeps a
    // repeated call from emptying the tokens.
    m_tokens = 0;
    m_tokensAtUs = SteadyMicroseconds();
    pump();
}

void FaultPipe::dropDelays() {
    for (Piece& piece : m_pieces) {
        piece.dueUs = 0;
        piece.gapUs = 0;
    }
    pump();
}

void FaultPipe::clear() {
    m_pieces.clear();
    m_bytes = 0;
    m_timer->stop();
    updateBacklog();
}

// A piece's next may push to this pipe again or clear it, so the front is taken off before it
// is delivered, and a pump already under way goes on instead of starting another.
void FaultPipe::pump() {
    if (m_pumping)
        return;
    m_pumping = true;
    const bool waited = !m_pieces.empty();
    while (!m_pieces.empty() && !m_held) {
        const qint64 now = SteadyMicroseconds();
        Piece& front = m_pieces.front();
        // A piece due at 5,000,000 with a gap of 20,000 after a release at 4,990,000 goes on at
        // 5,010,000. Later pieces wait behind it even if they are due sooner.
        const qint64 due = std::max(front.dueUs, m_lastReleaseUs + front.gapUs);
        if (now < due) {
            waitUntil(due);
            break;
        }
        QByteArray portion;
        if (m_rate > 0) {
            refillTokens(now);
            // At 50,000 bytes a second a portion is 5,000 bytes, so a waiting 12,000-byte piece
            // asks for 5,000, 5,000 and then 2,000.
            const qint64 wanted =
                std::min<qint64>(front.bytes.size(), m_rate * kPortionUs / kMicrosecondsPerSecond);
            // Below 10 bytes a second the portion rounds down to 0. The one-byte floor here
            // matches the one in refillTokens, so the tokens can always reach what is wanted.
            const qint64 wantedAtLeast = std::max<qint64>(wanted, 1);
            if (m_tokens < static_cast<double>(wantedAtLeast)) {
                const double missing = static_cast<double>(wantedAtLeast) - m_tokens;
                waitUntil(now +
                          static_cast<qint64>(missing * kMicrosecondsPerSecond /
                                              static_cast<double>(m_rate)) +
                          1);
                break;
            }
            const qint64 take = std::min<qint64>(front.bytes.size(), static_cast<qint64>(m_tokens));
            m_tokens -= static_cast<double>(take);
            portion = front.bytes.left(take);
            front.bytes.remove(0, take);
        } else {
            portion = std::exchange(front.bytes, {});
        }
        // Copied rather than moved, because a piece sent in part needs it again for its next
        // portion.
        Deliver next = front.next;
        if (front.bytes.isEmpty())
            m_pieces.pop_front();
        m_bytes -= portion.size();
        m_lastReleaseUs = now;
        updateBacklog();
        next(portion);
    }
    m_pumping = false;
    if (waited && m_pieces.empty())
        emit drained();
}

// Tokens come at the rate and never gather beyond one portion, so an idle pipe does not
// send a burst afterwards.
void FaultPipe::refillTokens(qint64 nowUs) {
    const double capacity =
        std::max(1.0, static_cast<double>(m_rate) * kPortionUs / kMicrosecondsPerSecond);
    m_tokens =
        std::min(capacity, m_tokens + static_cast<double>(nowUs - m_tokensAtUs) *
                                          static_cast<double>(m_rate) / kMicrosecondsPerSecond);
    m_tokensAtUs = nowUs;
}

// Rounds up to whole milliseconds, so 1,200 us waits 2 ms instead of waking too early.
void FaultPipe::waitUntil(qint64 dueUs) {
    const qint64 waitUs = dueUs - SteadyMicroseconds();
    m_timer->start(static_cast<int>(std::max<qint64>(0, (waitUs + 999) / 1000)));
}

// Two thresholds keep the signal from flickering: at 2 MiB the state stays whatever it was.
void FaultPipe::updateBacklog() {
    const bool backlogged = m_backlogged ? m_bytes >= kBacklogLow : m_bytes > kBacklogHigh;
    if (backlogged == m_backlogged)
        return;
    m_backlogged = backlogged;
    emit backlogChanged(backlogged);
}
