#pragma once

#include "relay/RelayEvents.h"

#include <QObject>
#include <deque>
#include <vector>

// One of the relay's typed events as the control interface keeps it: what each kind carries,
// the rest left at its default.
struct RingEvent {
    enum class Kind {
        ServiceStarted,
        ServiceStopped,
        LinkAttempt,
        LinkFailed,
        Opened,
        Ended,
        Block,
        Held,
        HeldDropped,
        Undelivered,
        Fault
    };

    quint64 sequence = 0;
    Kind kind = Kind::ServiceStarted;
    qint64 timeUs = 0;
    ConnectionInfo connection{};
    Direction direction = Direction::FromPeer;
    BlockOrigin origin = BlockOrigin::Relayed;
    EndReason endReason = EndReason::ByPeer;
    int errorCode = 0;
    QByteArray bytes{};
    // The link's target, or for a start the listener's port and the target.
    QString server{};
    qint32 port = 0;
    qint32 localPort = 0;
    bool lookingUp = false;
    qint64 blocks = 0;
    qint64 size = 0;
    FaultEvent fault{};
};

// The events after a sequence number, as many as one answer carries.
struct EventSlice {
    std::vector<RingEvent> events;
    // Events after the number asked for that left the ring before they were asked for.
    quint64 missed = 0;
    // The number to ask after next time: the last event given, or the one asked after.
    quint64 last = 0;
};

// The relay's typed events, numbered from 1 in the order they happened, the newest kept in a
// ring bounded by count and by the bytes of its blocks, so a client that reads late loses the
// oldest and is told how many, and the relay never waits for it.
class EventRing final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventRing)

public:
    static constexpr qsizetype kMaxEvents = 10000;
    static constexpr qsizetype kMaxBlockBytes = qsizetype{16} * 1024 * 1024;

    explicit EventRing(const RelayEvents& events, QObject* parent = nullptr);

    // The number of the newest event; 0 before the first.
    quint64 newest() const { return m_nextSequence - 1; }
    // The events after the number, at most maxEvents of them and, beyond the first, no more
    // block bytes than maxBytes. after must not be past newest().
    EventSlice after(quint64 after, qsizetype maxEvents, qsizetype maxBytes) const;

signals:
    // One or more events joined the ring.
    void appended();

private:
    void append(RingEvent event);

    std::deque<RingEvent> m_events;
    qsizetype m_blockBytes = 0;
    quint64 m_nextSequence = 1;
};
