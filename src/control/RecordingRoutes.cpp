/*
 * Registers the POST call that turns recording on or off, refusing a bad body before the switch is
 * touched. The handler holds the Recording by reference, so it must outlive the route.
 */
#include "control/RecordingRoutes.h"

#include "control/ControlServer.h"
#include "control/JsonAnswer.h"
#include "control/RequestParts.h"
#include "record/Recording.h"

void RouteRecordingCalls(ControlServer& server, Recording& recording) {
    server.route(ControlServer::Method::Post, QStringLiteral("/recording"),
                 [&recording](const QHttpServerRequest& request, QHttpServerResponder& responder) {
                     const ParsedBody body = JsonBodyOf(request, {QStringLiteral("enabled")});
                     const QJsonValue enabled = body.object.value(QStringLiteral("enabled"));
                     // A missing key gives an undefined value, which isBool turns down just as it
                     // does 1 or "true".
                     if (!body.error.isEmpty() || !enabled.isBool()) {
                         AnswerError(responder, HttpStatus::BadRequest,
                                     body.error.isEmpty()
                                         ? QStringLiteral(R"("enabled" must be true or false)")
                                         : body.error);
                         return;
                     }
                     recording.setEnabled(enabled.toBool());
                     // Reads the state back after the change rather than echoing the request.
                     AnswerJson(responder, {{QStringLiteral("enabled"), recording.active()},
                                            {QStringLiteral("folder"), recording.place().folder}});
                 });
}
