/*
 * Builds the status and connection answers from the relay core, its ledger and the control
 * listener. Nothing is kept between calls: each request reads these objects anew, so an answer
 * shows the state at that moment. ServiceJson stands outside the unnamed namespace because the
 * start and stop calls answer with it too.
 */
#include "control/StatusRoutes.h"

#include "control/ControlServer.h"
#include "control/GuardedListener.h"
#include "control/JsonAnswer.h"
#include "control/TrafficJson.h"
#include "platform/Listener.h"
#include "record/Recording.h"
#include "relay/ConnectionLedger.h"
#include "relay/FaultEngine.h"
#include "relay/RelayCore.h"

#include <QJsonArray>

QJsonObject ServiceJson(const RelayCore& core) {
    // Decides the port as well: while the listener is not active the port is given as 0.
    const bool listening = core.listener().isActive();
    QJsonObject service{{QStringLiteral("listening"), listening},
                        {QStringLiteral("port"), listening ? core.listener().listeningPort() : 0}};
    // The key is left out when there is no error text, so a reader must test for its presence.
    if (!core.listenError().isEmpty())
        service.insert(QStringLiteral("listenError"), core.listenError());
    return service;
}

namespace {

// The "control" part describes the listener of this interface, which the core does not hold here,
// so it is passed in separately from the device listener under "service".
QJsonObject statusJson(const RelayCore& core, const GuardedListener& listener) {
    const ConnectionLedger& ledger = core.ledger();
    return {{QStringLiteral("service"), ServiceJson(core)},
            {QStringLiteral("link"), LinkJson(ledger.link())},
            {QStringLiteral("devices"), ledger.liveDeviceCount()},
            {QStringLiteral("counters"),
             QJsonObject{{QStringLiteral("bytesFromDevices"), ledger.bytesFromDevices()},
                         {QStringLiteral("bytesFromServer"), ledger.bytesFromServer()}}},
            {QStringLiteral("recording"),
             QJsonObject{{QStringLiteral("enabled"), core.recording().active()},
                         {QStringLiteral("folder"), core.recording().place().folder}}},
            {QStringLiteral("faults"),
             QJsonObject{{QStringLiteral("active"), core.faults().activeCount()}}},
            {QStringLiteral("control"),
             QJsonObject{{QStringLiteral("address"), listener.serverAddress().toString()},
                         {QStringLiteral("port"), listener.serverPort()}}}};
}

// The link's row first, with its connection while it lives, then the list in its order.
QJsonArray connectionsJson(const ConnectionLedger& ledger) {
    // The link's row is marked "link", while the ledger's rows carry "device" or "server" as their
    // leg. It has no "number", since it is not one of the ledger's entries.
    QJsonObject link = LinkJson(ledger.link());
    link.insert(QStringLiteral("leg"), QStringLiteral("link"));
    QJsonArray rows{link};
    for (const auto& [number, record] : ledger.entries())
        rows.append(ConnectionJson(number, record));
    return rows;
}

} // namespace

void RouteStatusCalls(ControlServer& server, RelayCore& core) {
    // Both handlers hold references, so the core and the server must outlive the routes.
    server.route(ControlServer::Method::Get, QStringLiteral("/status"),
                 [&core, &server](const QHttpServerRequest&, QHttpServerResponder& responder) {
                     AnswerJson(responder, statusJson(core, server.listener()));
                 });
    server.route(ControlServer::Method::Get, QStringLiteral("/connections"),
                 [&core](const QHttpServerRequest&, QHttpServerResponder& responder) {
                     AnswerJson(responder,
                                {{QStringLiteral("connections"), connectionsJson(core.ledger())}});
                 });
}
