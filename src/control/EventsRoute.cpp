/*
 * Answers GET /events from the ring, at once where possible, and otherwise parks the request in
 * m_waiting. handle() checks the query and chooses between answer() and wait(); the single-shot
 * timer m_due runs answerDue(), which finishes requests that are due and sets the timer again.
 * Each answer moves m_pace, which handle() and answerDue() respect, while forget() answers a still
 * connected client without waiting for it.
 */
#include "control/EventsRoute.h"

#include "control/ControlServer.h"
#include "control/EventRing.h"
#include "control/GuardedListener.h"
#include "control/JsonAnswer.h"
#include "control/RequestParts.h"
#include "control/TrafficJson.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <algorithm>
#include <limits>

EventsRoute::EventsRoute(ControlServer& server, const EventRing& ring, QObject* parent)
    : QObject(parent), m_server(server), m_ring(ring) {
    m_due.setSingleShot(true);
    connect(&m_due, &QTimer::timeout, this, &EventsRoute::answerDue);
    // Events of one handler come together: answers go once the relay's handler is done.
    connect(&ring, &EventRing::appended, this, [this] {
        const auto paced = static_cast<int>(m_pace.remainingTime());
        // A timer that fires no later than the pace allows is left alone, so a burst of events
        // leads to one run. With 40 ms of pace left, a timer set for a deadline 5 s away is
        // brought forward to 40 ms. With no pace left it starts at 0 and fires from the event
        // loop, not inside this signal.
        if (!m_waiting.empty() && !(m_due.isActive() && m_due.remainingTime() <= paced))
            m_due.start(paced);
    });
    server.route(ControlServer::Method::Get, QStringLiteral("/events"),
                 [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
                     handle(request, responder);
                 });
}

// Requests still waiting are dropped with their connections' end.
EventsRoute::~EventsRoute() {
    // The connections would otherwise last until ~QObject, after m_waiting is destroyed, and a
    // socket disconnecting in between would call forget() on a dead list.
    for (const Waiting& waiting : m_waiting)
        disconnect(waiting.gone);
}

void EventsRoute::handle(const QHttpServerRequest& request, QHttpServerResponder& responder) {
    const QString unknown =
        UnknownQueryKey(request, {QStringLiteral("after"), QStringLiteral("wait")});
    const std::optional<qint64> after =
        QueryInteger(request, QStringLiteral("after"), 0, 0, std::numeric_limits<qint64>::max());
    const std::optional<qint64> seconds =
        QueryInteger(request, QStringLiteral("wait"), 0, 0, kMaxWaitSeconds);
    // The first problem found is the one reported. The checks on an empty error also guard the
    // dereferences: *after and *seconds are read only once both are known to hold values.
    QString error = unknown;
    if (error.isEmpty() && !after)
        error = QStringLiteral("\"after\" must be a whole number of 0 or more");
    if (error.isEmpty() && !seconds)
        error = QStringLiteral("\"wait\" must be 0 to %1 seconds").arg(kMaxWaitSeconds);
    // Numbering starts at 1 in each ring, so a client that kept 500 from an earlier run is refused
    // here while this ring is at 20.
    if (error.isEmpty() && static_cast<quint64>(*after) > m_ring.newest())
        error = QStringLiteral("\"after\" is past the newest event, %1").arg(m_ring.newest());
    if (!error.isEmpty()) {
        AnswerError(responder, HttpStatus::BadRequest, error);
        return;
    }
    const auto from = static_cast<quint64>(*after);
    const bool ready = *seconds == 0 || from < m_ring.newest();
    if (ready && m_pace.hasExpired()) {
        answer(responder, from);
        return;
    }
    // Requests held back only by the pace count towards the limit too, not just those waiting for
    // an event.
    if (static_cast<qsizetype>(m_waiting.size()) >= kMaxWaiting) {
        AnswerError(responder, HttpStatus::ServiceUnavailable,
                    QStringLiteral("too many requests wait for events; try again"));
        return;
    }
    // A deadline of 0 has already expired, so due() holds at once and only the pace delays the
    // answer.
    wait(responder, from,
         ready ? QDeadlineTimer(0) : QDeadlineTimer(std::chrono::seconds(*seconds)));
}

void EventsRoute::answer(QHttpServerResponder& responder, quint64 after) {
    QElapsedTimer making;
    making.start();
    const EventSlice slice = m_ring.after(after, kMaxEventsPerAnswer, kMaxBlockBytesPerAnswer);
    QByteArray body = R"({"events":[)";
    for (const RingEvent& event : slice.events) {
        if (event.sequence != slice.events.front().sequence)
            body += ',';
        body += EventJsonText(event);
    }
    body += R"(],"last":)" + QByteArray::number(slice.last) + R"(,"missed":)" +
            QByteArray::number(slice.missed) + R"(,"newest":)" +
            QByteArray::number(m_ring.newest()) + '}';
    AnswerJsonText(responder, body);
    // Slicing, building the text and handing it over all count: 2 ms of making gives 38 ms of
    // rest, so 2 ms in every 40.
    m_pace = QDeadlineTimer(std::chrono::nanoseconds(making.nsecsElapsed() * kIdleAfterAnswer));
}

void EventsRoute::wait(QHttpServerResponder& responder, quint64 after, QDeadlineTimer deadline) {
    // Read before the responder is moved into the list below.
    QTcpSocket* socket = responder.socket();
    // A client that sends its next request while one waits gets the waiting one answered
    // first, so its answers stay in order.
    forget(socket);
    // Has to follow forget(), because finishing the earlier request of the same socket sets this
    // flag to false.
    m_server.listener().setAwaitingAnswer(socket, true);
    m_waiting.push_back({std::move(responder), socket, after, deadline, {}});
    m_waiting.back().gone =
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { forget(socket); });
    scheduleDue();
}

bool EventsRoute::due(const Waiting& waiting) const {
    return waiting.after < m_ring.newest() || waiting.deadline.hasExpired();
}

void EventsRoute::answerDue() {
    // Each answer sets the pace anew, so the loop usually ends after one and the timer brings it
    // back for the rest. The search restarts from the front because finish() erases the entry;
    // among due requests the one parked first goes first.
    while (m_pace.hasExpired()) {
        const auto next = std::find_if(m_waiting.begin(), m_waiting.end(),
                                       [this](const Waiting& waiting) { return due(waiting); });
        if (next == m_waiting.end())
            break;
        finish(next);
    }
    scheduleDue();
}

void EventsRoute::finish(std::list<Waiting>::iterator waiting) {
    // Cut first, so that a disconnect during the answer cannot reach forget() and erase the entry
    // still in use here.
    disconnect(waiting->gone);
    // The QPointer is null once the socket is deleted; then the entry is just removed.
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
    // Still connected means wait() called because a new request came on this socket, so the old
    // one is answered. From the disconnected signal there is nobody left to answer, and the entry
    // is dropped.
    if (socket->state() == QAbstractSocket::ConnectedState) {
        finish(found);
        return;
    }
    disconnect(found->gone);
    m_waiting.erase(found);
}

void EventsRoute::scheduleDue() {
    if (m_waiting.empty())
        return;
    const bool anyDue = std::any_of(m_waiting.begin(), m_waiting.end(),
                                    [this](const Waiting& waiting) { return due(waiting); });
    // A due request waits only for the pace. Otherwise the timer takes the later of the pace and
    // the nearest deadline: 10 ms of pace and deadlines in 5 s and 20 s give 5 s, which a new
    // event can bring forward.
    QDeadlineTimer next = m_pace;
    if (!anyDue) {
        const auto nearest = std::min_element(m_waiting.begin(), m_waiting.end(),
                                              [](const Waiting& first, const Waiting& second) {
                                                  return first.deadline < second.deadline;
                                              });
        next = std::max(next, nearest->deadline);
    }
    m_due.start(static_cast<int>(std::max<qint64>(0, next.remainingTime())));
}
