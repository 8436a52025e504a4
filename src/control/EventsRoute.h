#pragma once

#include <QDeadlineTimer>
#include <QHttpServerResponder>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <list>

class ControlServer;
class EventRing;
class QHttpServerRequest;
class QTcpSocket;

// GET /events?after=SEQ&wait=SECONDS: the events after SEQ (0: from the first kept), and how
// many of them the ring no longer holds. With none yet, the request waits up to SECONDS (at
// most 30) for the first, without holding up the relay: its responder is kept and answered when
// events come or the time is up. A bounded number of requests wait at once.
//
// Answers are paced so that making them takes no more than a twentieth of the relay's thread:
// after an answer that took T to make, the next waits until 19 T have passed. A client that asks
// faster than that under heavy traffic falls behind and is told how many events it missed; the
// relay's throughput stays what it is.
class EventsRoute final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventsRoute)

public:
    static constexpr qint64 kMaxWaitSeconds = 30;
    static constexpr qsizetype kMaxWaiting = 16;
    static constexpr qsizetype kMaxEventsPerAnswer = 1000;
    static constexpr qsizetype kMaxBlockBytesPerAnswer = qsizetype{256} * 1024;
    // The relay's thread is left alone this many times as long as an answer took to make.
    static constexpr int kIdleAfterAnswer = 19;

    EventsRoute(ControlServer& server, const EventRing& ring, QObject* parent = nullptr);
    ~EventsRoute() override;

private:
    struct Waiting {
        QHttpServerResponder responder;
        QPointer<QTcpSocket> socket;
        quint64 after = 0;
        QDeadlineTimer deadline;
        QMetaObject::Connection gone;
    };

    void handle(const QHttpServerRequest& request, QHttpServerResponder& responder);
    // Answers now and sets when the next answer may be made.
    void answer(QHttpServerResponder& responder, quint64 after);
    void wait(QHttpServerResponder& responder, quint64 after, QDeadlineTimer deadline);
    bool due(const Waiting& waiting) const;
    // Answers the waiting requests that have events now, or whose time is up, as the pace
    // allows.
    void answerDue();
    void finish(std::list<Waiting>::iterator waiting);
    void forget(QTcpSocket* socket);
    // Sets the timer for the next request to answer.
    void scheduleDue();

    ControlServer& m_server;
    const EventRing& m_ring;
    std::list<Waiting> m_waiting;
    QTimer m_due;
    // When the next answer may be made.
    QDeadlineTimer m_pace;
};
