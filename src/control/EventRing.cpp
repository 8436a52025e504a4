/*
 * Turns each relay signal it is connected to into a RingEvent and keeps the newest ones for
 * readers that ask by sequence number. The slots all go through append(), which numbers, stores
 * and trims, then emits appended(); after() copies a slice out and leaves the ring as it was.
 * Events join only at the back and leave only at the front, so the numbers in the deque have no
 * gaps, and after() relies on that to turn a number into an index.
 */
#include "control/EventRing.h"

#include <algorithm>

EventRing::EventRing(const RelayEvents& events, QObject* parent) : QObject(parent) {
    using Kind = RingEvent::Kind;
    // Each slot takes the time from the signal rather than reading a clock. The designated
    // initializers have to follow the order in which RingEvent declares its members, so reordering
    // the struct means reordering them here.
    connect(&events, &RelayEvents::serviceStarted, this,
            [this](quint16 localPort, const QString& server, qint32 remotePort, qint64 timeUs) {
                append({.kind = Kind::ServiceStarted,
                        .timeUs = timeUs,
                        .server = server,
                        .port = remotePort,
                        .localPort = localPort});
            });
    connect(&events, &RelayEvents::serviceStopped, this,
            [this](qint64 timeUs) { append({.kind = Kind::ServiceStopped, .timeUs = timeUs}); });
    connect(&events, &RelayEvents::linkAttemptStarted, this,
            [this](const QString& server, qint32 remotePort, bool lookingUp, qint64 timeUs) {
                append({.kind = Kind::LinkAttempt,
                        .timeUs = timeUs,
                        .server = server,
                        .port = remotePort,
                        .lookingUp = lookingUp});
            });
    connect(&events, &RelayEvents::linkAttemptFailed, this,
            [this](const QString& server, qint32 remotePort, int errorCode, qint64 timeUs) {
                append({.kind = Kind::LinkFailed,
                        .timeUs = timeUs,
                        .errorCode = errorCode,
                        .server = server,
                        .port = remotePort});
            });
    connect(&events, &RelayEvents::connectionOpened, this,
            [this](const ConnectionInfo& connection, qint64 timeUs) {
                append({.kind = Kind::Opened, .timeUs = timeUs, .connection = connection});
            });
    connect(
        &events, &RelayEvents::connectionEnded, this,
        [this](const ConnectionInfo& connection, EndReason reason, int errorCode, qint64 timeUs) {
            append({.kind = Kind::Ended,
                    .timeUs = timeUs,
                    .connection = connection,
                    .endReason = reason,
                    .errorCode = errorCode});
        });
    connect(&events, &RelayEvents::blockPassed, this,
            [this](const ConnectionInfo& connection, Direction direction, const QByteArray& bytes,
                   BlockOrigin origin, qint64 timeUs) {
                // QByteArray is implicitly shared, so keeping the block costs no deep copy; the
                // ring's share is given up when the event is trimmed.
                append({.kind = Kind::Block,
                        .timeUs = timeUs,
                        .connection = connection,
                        .direction = direction,
                        .origin = origin,
                        .bytes = bytes});
            });
    connect(&events, &RelayEvents::blockHeld, this, [this](qsizetype bytes, qint64 timeUs) {
        // Only the size is kept. The bytes member stays empty, so such an event adds nothing to
        // m_blockBytes.
        append({.kind = Kind::Held, .timeUs = timeUs, .size = bytes});
    });
    connect(&events, &RelayEvents::heldBlocksDropped, this,
            [this](int blocks, qint64 bytes, qint64 timeUs) {
                append(
                    {.kind = Kind::HeldDropped, .timeUs = timeUs, .blocks = blocks, .size = bytes});
            });
    connect(&events, &RelayEvents::blockUndelivered, this, [this](qsizetype bytes, qint64 timeUs) {
        append({.kind = Kind::Undelivered, .timeUs = timeUs, .size = bytes});
    });
    connect(&events, &RelayEvents::faultActed, this,
            [this](const FaultEvent& fault, qint64 timeUs) {
                append({.kind = Kind::Fault, .timeUs = timeUs, .fault = fault});
            });
}

void EventRing::append(RingEvent event) {
    event.sequence = m_nextSequence++;
    m_blockBytes += event.bytes.size();
    m_events.push_back(std::move(event));
    // Both limits are inclusive: 10000 events stay, and the next one pushes out the oldest. The
    // newest event always stays, so a single 20 MiB block empties the rest of the ring and remains
    // alone until another event arrives.
    while (m_events.size() > 1 && (static_cast<qsizetype>(m_events.size()) > kMaxEvents ||
                                   m_blockBytes > kMaxBlockBytes)) {
        // m_blockBytes must equal the sum over the events kept, so the size is subtracted before
        // the event is destroyed.
        m_blockBytes -= m_events.front().bytes.size();
        m_events.pop_front();
    }
    emit appended();
}

// maxEvents must be at least 1: past the early return the slice is taken to hold an event when its
// last number is read.
EventSlice EventRing::after(quint64 after, qsizetype maxEvents, qsizetype maxBytes) const {
    EventSlice slice;
    slice.last = after;
    if (m_events.empty() || after >= newest())
        return slice;
    const quint64 oldest = m_events.front().sequence;
    // With 501 the oldest kept and 100 asked after, events 101 to 500 are gone: 501 - 100 - 1 =
    // 400 missed.
    if (after + 1 < oldest)
        slice.missed = oldest - after - 1;
    // The index is the distance from the oldest number: with 501 the oldest, asking after 510
    // starts at index 10, and asking after 100 starts at index 0.
    auto next = m_events.begin() + static_cast<qsizetype>(std::max(after + 1, oldest) - oldest);
    qsizetype bytes = 0;
    for (; next != m_events.end() && static_cast<qsizetype>(slice.events.size()) < maxEvents;
         ++next) {
        bytes += next->bytes.size();
        // The first event goes in whatever its size, or a reader could get stuck before a large
        // block. Later the slice stops at the first event that does not fit instead of skipping
        // it: under a 256 KiB limit, blocks of 200 and 100 KiB go out in two slices.
        if (!slice.events.empty() && bytes > maxBytes)
            break;
        slice.events.push_back(*next);
    }
    slice.last = slice.events.back().sequence;
    return slice;
}
