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
class EventsRoute final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventsRoute)

public:
    static constexpr qint64 kMaxWaitSeconds = 30;
    static constexpr qsizetype kMaxWaiting = 16;
    static constexpr qsizetype kMaxEventsPerAnswer = 1000;
    static constexpr qsizetype kMaxBlockBytesPerAnswer = qsizetype{1024} * 1024;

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
    void answer(QHttpServerResponder& responder, quint64 after) const;
    // Answers every waiting request that has events now, or whose time is up.
    void answerDue();
    void finish(std::list<Waiting>::iterator waiting);
    void forget(QTcpSocket* socket);
    void scheduleExpiry();

    ControlServer& m_server;
    const EventRing& m_ring;
    std::list<Waiting> m_waiting;
    QTimer m_due;
};
