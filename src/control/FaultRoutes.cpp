/*
 * Maps the HTTP calls on /faults to operations of the FaultEngine and reports its state as JSON.
 * GET writes faultsJson() directly; post() and remove() check the request, choose one change and
 * pass it as a closure to answerChange(), which runs it and answers with the resulting list or the
 * failure's message.
 */
#include "control/FaultRoutes.h"

#include "common/Failure.h"
#include "control/ControlServer.h"
#include "control/JsonAnswer.h"
#include "control/RequestParts.h"
#include "fault/FaultLine.h"
#include "fault/FaultTexts.h"
#include "relay/FaultEngine.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace {

QJsonObject faultsJson(const FaultEngine& faults) {
    QJsonArray list;
    for (const FaultStatus& status : faults.faults())
        list.append(
            QJsonObject{{QStringLiteral("name"), status.definition.name},
                        {QStringLiteral("line"), FaultLineOf(status.definition)},
                        {QStringLiteral("kind"), FaultKindWord(status.definition.kind)},
                        {QStringLiteral("description"), FaultDescription(status.definition)},
                        {QStringLiteral("enabled"), status.definition.enabled},
                        {QStringLiteral("inEffect"), status.inEffect},
                        {QStringLiteral("acted"), static_cast<qint64>(status.acted)}});
    // As text the seed keeps all its digits; readers that hold JSON numbers as doubles are exact
    // only up to 2^53.
    return {{QStringLiteral("seed"), QString::number(faults.seed())},
            {QStringLiteral("active"), faults.activeCount()},
            {QStringLiteral("faults"), list}};
}

// Runs the change and answers with the faults, or with what was wrong.
template <typename Change>
void answerChange(QHttpServerResponder& responder, FaultEngine& faults, Change change) {
    try {
        // Runs before the answer is built, so the list shows the state after the change. It also
        // finishes before this function returns, which is why callers may capture their locals by
        // reference. Only Failure becomes a 400; other exceptions pass through, and nothing done
        // before a failure is rolled back here.
        change();
    } catch (const Failure& failure) {
        AnswerError(responder, HttpStatus::BadRequest, failure.message());
        return;
    }
    AnswerJson(responder, faultsJson(faults));
}

void post(const QHttpServerRequest& request, QHttpServerResponder& responder, FaultEngine& faults) {
    const ParsedBody body = JsonBodyOf(
        request, {QStringLiteral("line"), QStringLiteral("name"), QStringLiteral("enabled")});
    // A missing key gives Undefined, which differs from an explicit null: {"line": "...", "name":
    // null} matches none of the forms below and gets 400. The combination of keys alone selects
    // the operation, so a new form must not overlap these three.
    const QJsonValue line = body.object.value(QStringLiteral("line"));
    const QJsonValue name = body.object.value(QStringLiteral("name"));
    const QJsonValue enabled = body.object.value(QStringLiteral("enabled"));
    if (!body.error.isEmpty()) {
        AnswerError(responder, HttpStatus::BadRequest, body.error);
    } else if (line.isString() && name.isUndefined() && enabled.isUndefined()) {
        answerChange(responder, faults, [&] { faults.addLine(line.toString()); });
    } else if (line.isString() && name.isString() && enabled.isUndefined()) {
        answerChange(responder, faults, [&] { faults.replace(name.toString(), line.toString()); });
    } else if (line.isUndefined() && name.isString() && enabled.isBool()) {
        // Needs a real JSON boolean; "enabled": 1 or "enabled": "true" falls through to the usage
        // message.
        answerChange(responder, faults,
                     [&] { faults.setEnabled(name.toString(), enabled.toBool()); });
    } else {
        AnswerError(responder, HttpStatus::BadRequest,
                    QStringLiteral(R"(give {"line": "..."} to add a fault, {"name": "...", )"
                                   R"("line": "..."} to change one, or {"name": "...", )"
                                   R"("enabled": true|false} to switch one)"));
    }
}

void remove(const QHttpServerRequest& request, QHttpServerResponder& responder,
            FaultEngine& faults) {
    // Must come before any removal: without it a mistyped key such as ?nme=F would look like a
    // call without a name and remove every fault.
    if (const QString unknown = UnknownQueryKey(request, {QStringLiteral("name")});
        !unknown.isEmpty()) {
        AnswerError(responder, HttpStatus::BadRequest, unknown);
        return;
    }
    const QUrlQuery query = request.query();
    answerChange(responder, faults, [&] {
        // Tests for the key, not for a value, so "?name=" asks to remove the fault with the empty
        // name and does not clear the list.
        if (query.hasQueryItem(QStringLiteral("name"))) {
            // Percent escapes are decoded to match the stored name: "link%201" becomes "link 1". A
            // plus sign stays a plus and does not turn into a space.
            faults.remove(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded));
            return;
        }
        for (const FaultStatus& status : faults.faults())
            faults.remove(status.definition.name);
    });
}

} // namespace

// The handlers keep the engine by reference, so it has to outlive the server's use of these
// routes. All three share one path, so another method, such as PUT, gets the server's 405 naming
// GET, POST and DELETE.
void RouteFaultCalls(ControlServer& server, FaultEngine& faults) {
    server.route(ControlServer::Method::Get, QStringLiteral("/faults"),
                 [&faults](const QHttpServerRequest&, QHttpServerResponder& responder) {
                     AnswerJson(responder, faultsJson(faults));
                 });
    server.route(ControlServer::Method::Post, QStringLiteral("/faults"),
                 [&faults](const QHttpServerRequest& request, QHttpServerResponder& responder) {
                     post(request, responder, faults);
                 });
    server.route(ControlServer::Method::Delete, QStringLiteral("/faults"),
                 [&faults](const QHttpServerRequest& request, QHttpServerResponder& responder) {
                     remove(request, responder, faults);
                 });
}
