#include "control/EventsRoute.h"

#include "control/ControlServer.h"
#include "control/EventRing.h"
#include "control/GuardedListener.h"
#include "control/JsonAnswer.h"
#include "control/RequestParts.h"
#include "control/TrafficJson.h"

#include <QJsonArray>
#include <QTcpSocket>
#include <algorithm>
#include <limits>

EventsRoute::EventsRoute(ControlServer& server, const EventRing& ring, QObject* parent)
    : QObject(parent), m_server(server), m_ring(ring) {
    m_due.setSingleShot(true);
    connect(&m_due, &QTimer::timeout, this, &EventsRoute::answerDue);
    // Events of one handler come together: the answer goes once the relay's handler is done.
    connect(&ring, &EventRing::appended, this, [this] {
        if (!m_waiting.empty())
            m_due.start(0);
    });
    server.route(ControlServer::Method::Get, QStringLiteral("/events"),
                 [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
                     handle(request, responder);
                 });
}

// Requests still waiting are dropped with their connections' end.
EventsRoute::~EventsRoute() {
    for (const Waiting& waiting : m_waiting)
        disconnect(waiting.gone);
}

void EventsRoute::handle(const QHttpServerRequest& request, QHttpServerResponder& responder) {
    const QString unknown =
        UnknownQueryKey(request, {QStringLiteral("after"), QStringLiteral("wait")});
    const std::optional<qint64> after =
        QueryInteger(request, QStringLiteral("after"), 0, 0, std::numeric_limits<qint64>::max());
    const std::optional<qint64> wait =
        QueryInteger(request, QStringLiteral("wait"), 0, 0, kMaxWaitSeconds);
    QString error = unknown;
    if (error.isEmpty() && !after)
        error = QStringLiteral("\"after\" must be a whole number of 0 or more");
    if (error.isEmpty() && !wait)
        error = QStringLiteral("\"wait\" must be 0 to %1 seconds").arg(kMaxWaitSeconds);
    if (error.isEmpty() && static_cast<quint64>(*after) > m_ring.newest())
        error = QStringLiteral("\"after\" is past the newest event, %1").arg(m_ring.newest());
    if (!error.isEmpty()) {
        AnswerError(responder, HttpStatus::BadRequest, error);
        return;
    }
    const auto from = static_cast<quint64>(*after);
    if (*wait == 0 || from < m_ring.newest()) {
        answer(responder, from);
        return;
    }
    if (static_cast<qsizetype>(m_waiting.size()) >= kMaxWaiting) {
        AnswerError(responder, HttpStatus::ServiceUnavailable,
                    QStringLiteral("too many requests wait for events; try again"));
        return;
    }
    QTcpSocket* socket = responder.socket();
    // A client that sends its next request while one waits gets the waiting one answered
    // first, so its answers stay in order.
    forget(socket);
    m_server.listener().setAwaitingAnswer(socket, true);
    m_waiting.push_back(
        {std::move(responder), socket, from, QDeadlineTimer(std::chrono::seconds(*wait)), {}});
    m_waiting.back().gone =
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { forget(socket); });
    scheduleExpiry();
}

void EventsRoute::answer(QHttpServerResponder& responder, quint64 after) const {
    const EventSlice slice = m_ring.after(after, kMaxEventsPerAnswer, kMaxBlockBytesPerAnswer);
    QJsonArray events;
    for (const RingEvent& event : slice.events)
        events.append(EventJson(event));
    AnswerJson(responder, {{QStringLiteral("events"), events},
                           {QStringLiteral("missed"), static_cast<qint64>(slice.missed)},
                           {QStringLiteral("last"), static_cast<qint64>(slice.last)},
                           {QStringLiteral("newest"), static_cast<qint64>(m_ring.newest())}});
}

void EventsRoute::answerDue() {
    for (auto waiting = m_waiting.begin(); waiting != m_waiting.end();) {
        const auto next = std::next(waiting);
        if (waiting->after < m_ring.newest() || waiting->deadline.hasExpired())
            finish(waiting);
        waiting = next;
    }
    scheduleExpiry();
}

void EventsRoute::finish(std::list<Waiting>::iterator waiting) {
    disconnect(waiting->gone);
    if (waiting->socket) {
        m_server.listener().setAwaitingAnswer(waiting->socket, false);
        answer(waiting->responder, waiting->after);
    }
    m_waiting.erase(waiting);
}

void EventsRoute::forget(QTcpSocket* socket) {
    const auto found =
        std::find_if(m_waiting.begin(), m_waiting.end(),
                     [socket](const Waiting& waiting) { return waiting.socket == socket; });
    if (found == m_waiting.end())
        return;
    if (socket->state() == QAbstractSocket::ConnectedState) {
        finish(found);
        return;
    }
    disconnect(found->gone);
    m_waiting.erase(found);
}

void EventsRoute::scheduleExpiry() {
    if (m_waiting.empty() || (m_due.isActive() && m_due.remainingTime() == 0))
        return;
    const auto nearest = std::min_element(m_waiting.begin(), m_waiting.end(),
                                          [](const Waiting& first, const Waiting& second) {
                                              return first.deadline < second.deadline;
                                          });
    m_due.start(static_cast<int>(std::max<qint64>(0, nearest->deadline.remainingTime())));
}
