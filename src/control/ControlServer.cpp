/*
 * Finds the handler for an HTTP request by its exact path, then by its method, and runs it on the
 * spot. route() fills a map of maps; for each request handleRequest notifies the listener, makes
 * the responder and passes it to dispatch, which itself answers 400, 404 or 405 when no handler
 * may run.
 */
#include "control/ControlServer.h"

#include "control/GuardedListener.h"
#include "control/JsonAnswer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

QString methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    default:
        return QStringLiteral("?");
    }
}

// A token in the address would be kept in shell histories and logs; it is never taken there.
bool carriesTokenInQuery(const QHttpServerRequest& request) {
    const QUrlQuery query = request.query();
    return query.hasQueryItem(QStringLiteral("token")) ||
           query.hasQueryItem(QStringLiteral("access_token"));
}

} // namespace

ControlServer::ControlServer(GuardedListener* listener, QObject* parent)
    : QAbstractHttpServer(parent), m_listener(listener) {
    bind(listener);
}

void ControlServer::route(Method method, const QString& path, Handler handler) {
    // A second call with the same method and path replaces the first handler. A path enters the
    // map only together with a handler, so the 405 answer has at least one method to name.
    m_routes[path][method] = std::move(handler);
}

bool ControlServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    m_listener->requestTaken(socket);
    QHttpServerResponder responder = makeResponder(request, socket);
    dispatch(request, responder);
    // True tells QAbstractHttpServer that the request is taken, even when the answer is an error.
    return true;
}

// Every request is answered in handleRequest.
void ControlServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

void ControlServer::dispatch(const QHttpServerRequest& request, QHttpServerResponder& responder) {
    // Comes before the path lookup, so a token in the query gets 400 on an unknown path too.
    if (carriesTokenInQuery(request)) {
        AnswerError(responder, HttpStatus::BadRequest,
                    QStringLiteral("a token in the query string is refused: send it only as "
                                   "Authorization: Bearer <token>"));
        return;
    }
    const auto path = m_routes.find(request.url().path());
    if (path == m_routes.end()) {
        AnswerError(responder, HttpStatus::NotFound, QStringLiteral("no such call"));
        return;
    }
    const auto handler = path->second.find(request.method());
    if (handler == path->second.end()) {
        QStringList allowed;
        for (const auto& [method, unused] : path->second)
            allowed.append(methodName(method));
        const QString text = QStringLiteral("method not allowed here; allowed: ") +
                             allowed.join(QStringLiteral(", "));
        // Written here directly because this answer carries an Allow header: a PUT to a path with
        // only a GET route gets "Allow: GET".
        responder.write(
            QJsonDocument(QJsonObject{{QStringLiteral("error"), text}})
                .toJson(QJsonDocument::Compact),
            {{"Content-Type", "application/json"}, {"Allow", allowed.join(u", ").toLatin1()}},
            HttpStatus::MethodNotAllowed);
        return;
    }
    // The handler may have moved the responder away, so nothing may use it after this call.
    handler->second(request, responder);
}
