/*
 * Registers one GET route for each pane, whose handler checks the query before it reads the pane's
 * tail.
 */
#include "control/PaneRoutes.h"

#include "control/ControlServer.h"
#include "control/JsonAnswer.h"
#include "control/PaneTail.h"
#include "control/RequestParts.h"

#include <QJsonArray>

namespace {

constexpr qint64 kDefaultLines = 100;

// The handler keeps tail by reference but copies pane and name, so the PaneTail must live as long
// as the route can be called.
void routePane(ControlServer& server, const PaneTail& tail, Pane pane, const QString& name) {
    server.route(
        ControlServer::Method::Get, QStringLiteral("/panes/") + name,
        [&tail, pane, name](const QHttpServerRequest& request, QHttpServerResponder& responder) {
            const QString unknown = UnknownQueryKey(request, {QStringLiteral("lines")});
            const std::optional<qint64> lines = QueryInteger(request, QStringLiteral("lines"),
                                                             kDefaultLines, 1, PaneTail::kMaxLines);
            // Both checks have run by now; when both fail, the text about the unknown key is the
            // one sent. Past this point lines holds a value, which makes the dereference below
            // valid.
            if (!unknown.isEmpty() || !lines) {
                AnswerError(
                    responder, HttpStatus::BadRequest,
                    unknown.isEmpty()
                        ? QStringLiteral("\"lines\" must be 1 to %1").arg(PaneTail::kMaxLines)
                        : unknown);
                return;
            }
            AnswerJson(responder, {{QStringLiteral("pane"), name},
                                   {QStringLiteral("lines"),
                                    QJsonArray::fromStringList(tail.lastLines(pane, *lines))}});
        });
}

} // namespace

void RoutePaneCalls(ControlServer& server, const PaneTail& tail) {
    routePane(server, tail, Pane::Device, QStringLiteral("device"));
    routePane(server, tail, Pane::Cloud, QStringLiteral("cloud"));
}
