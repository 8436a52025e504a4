/*
 * Registers the start and stop calls through one shared handler that differs only in its path and
 * in the RelayCore member function it runs.
 */
#include "control/ServiceRoutes.h"

#include "control/ControlServer.h"
#include "control/JsonAnswer.h"
#include "control/RequestParts.h"
#include "control/StatusRoutes.h"
#include "control/TrafficJson.h"
#include "relay/ConnectionLedger.h"
#include "relay/RelayCore.h"

namespace {

void routeButton(ControlServer& server, RelayCore& core, const QString& path,
                 void (RelayCore::*click)()) {
    server.route(
        ControlServer::Method::Post, path,
        [&core, click](const QHttpServerRequest& request, QHttpServerResponder& responder) {
            // With no key allowed, an empty body or an empty object passes, and a body with a
            // field is refused before the click runs.
            const ParsedBody body = JsonBodyOf(request, {});
            if (!body.error.isEmpty()) {
                AnswerError(responder, HttpStatus::BadRequest, body.error);
                return;
            }
            (core.*click)();
            // Read after the click, so the answer shows the state it left behind.
            AnswerJson(responder, {{QStringLiteral("service"), ServiceJson(core)},
                                   {QStringLiteral("link"), LinkJson(core.ledger().link())}});
        });
}

} // namespace

void RouteServiceCalls(ControlServer& server, RelayCore& core) {
    routeButton(server, core, QStringLiteral("/service/start"), &RelayCore::start);
    routeButton(server, core, QStringLiteral("/service/stop"), &RelayCore::stop);
}
