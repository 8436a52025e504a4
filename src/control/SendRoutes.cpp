/*
 * Answers a send request in three stages: the body is checked for unknown fields, orderOf turns it
 * into a SendOrder or an error text, and the relay core sends the message. Trouble in the first
 * two stages is answered with BadRequest before the core is called. Once the core has been called,
 * its outcome goes out as an ordinary JSON answer even when nothing was sent, so a caller has to
 * read "sent" or "outcome".
 */
#include "control/SendRoutes.h"

#include "common/TypedMessage.h"
#include "control/ControlServer.h"
#include "control/JsonAnswer.h"
#include "control/RequestParts.h"
#include "relay/ConnectionTexts.h"
#include "relay/RelayCore.h"

#include <QJsonValue>
#include <cmath>
#include <variant>

namespace {

struct SendOrder {
    bool toServer = false;
    // Stays 0 when the body names no connection; orderOf accepts only numbers from 1, so 0 cannot
    // come from a caller.
    quint64 connectionId = 0;
    QByteArray message;
};

QString outcomeName(SendOutcome outcome) {
    switch (outcome) {
    case SendOutcome::Sent:
        return QStringLiteral("sent");
    case SendOutcome::WaitsForLink:
        return QStringLiteral("waitsForLink");
    case SendOutcome::LinkFailed:
        return QStringLiteral("linkFailed");
    case SendOutcome::NoDevice:
        return QStringLiteral("noDevice");
    case SendOutcome::DeviceGone:
        return QStringLiteral("deviceGone");
    }
    return {};
}

// Gives a text only for the outcomes that answerOf counts as not sent; a new outcome needs a place
// here, in outcomeName and in answerOf's test alike.
QString whyNotSent(SendOutcome outcome) {
    switch (outcome) {
    case SendOutcome::LinkFailed:
        return QStringLiteral("the server cannot be reached; nothing sent");
    case SendOutcome::NoDevice:
        return QStringLiteral("no device is connected; nothing sent");
    case SendOutcome::DeviceGone:
        return QStringLiteral("that device is not connected; nothing sent");
    case SendOutcome::Sent:
    case SendOutcome::WaitsForLink:
        break;
    }
    return {};
}

// The order the body gives, or the text of what is wrong with it.
std::variant<SendOrder, QString> orderOf(const QJsonObject& body) {
    SendOrder order;
    const QJsonValue to = body.value(QStringLiteral("to"));
    // Comparing whole JSON values covers the type as well: a missing "to" or a number fails just
    // as a wrong word does.
    if (to != QJsonValue(QStringLiteral("server")) && to != QJsonValue(QStringLiteral("device")))
        return QStringLiteral(R"("to" must be "server" or "device")");
    order.toServer = to == QJsonValue(QStringLiteral("server"));
    if (body.contains(QStringLiteral("connection"))) {
        const QJsonValue connection = body.value(QStringLiteral("connection"));
        const double number = connection.toDouble(-1);
        if (order.toServer)
            return QStringLiteral(R"("connection" is for sending to a device)");
        // The number is read as a double, which holds whole numbers exactly up to 2^53, about
        // 9.007e15. The bound stays below that, so the cast to quint64 loses nothing: 7 passes,
        // while 0, 2.5 and 1e16 are refused.
        if (!connection.isDouble() || number < 1 || number > 9.0e15 || std::floor(number) != number)
            return QStringLiteral(R"("connection" must be a connection number of 1 or more)");
        order.connectionId = static_cast<quint64>(number);
    }
    const bool text = body.contains(QStringLiteral("text"));
    // Equal flags mean that both fields are present or that neither is; past this line exactly one
    // is, and text tells which.
    if (text == body.contains(QStringLiteral("hex")))
        return QStringLiteral(R"(give either "text" or "hex")");
    const QJsonValue typed = body.value(text ? QStringLiteral("text") : QStringLiteral("hex"));
    if (!typed.isString())
        return QStringLiteral(R"("%1" must be a string)")
            .arg(text ? QStringLiteral("text") : QStringLiteral("hex"));
    // A message that cannot be parsed is reported by an exception; it is turned into a text here
    // so that it takes the same way out as the other errors.
    try {
        order.message =
            ParseTypedMessage(typed.toString(), text ? MessageForm::Text : MessageForm::Hex);
    } catch (const TypedMessageError& error) {
        return error.message();
    }
    return order;
}

QJsonObject answerOf(const SendOrder& order, const SendResult& result) {
    // A message waiting for the link counts as sent, so "bytes" gives its size too; for the other
    // outcomes "bytes" is 0 and an "error" text is added.
    const bool sent =
        result.outcome == SendOutcome::Sent || result.outcome == SendOutcome::WaitsForLink;
    QJsonObject answer{{QStringLiteral("outcome"), outcomeName(result.outcome)},
                       {QStringLiteral("sent"), sent},
                       {QStringLiteral("to"),
                        order.toServer ? QStringLiteral("server") : QStringLiteral("device")},
                       {QStringLiteral("bytes"), sent ? order.message.size() : 0}};
    if (!order.toServer && result.outcome == SendOutcome::Sent)
        answer.insert(QStringLiteral("peer"), PeerAddressText(result.peer));
    if (!sent)
        answer.insert(QStringLiteral("error"), whyNotSent(result.outcome));
    return answer;
}

} // namespace

// The handler keeps a reference to the core, so the core must outlive the route.
void RouteSendCalls(ControlServer& server, RelayCore& core) {
    server.route(ControlServer::Method::Post, QStringLiteral("/send"),
                 [&core](const QHttpServerRequest& request, QHttpServerResponder& responder) {
                     const ParsedBody body =
                         JsonBodyOf(request, {QStringLiteral("to"), QStringLiteral("connection"),
                                              QStringLiteral("text"), QStringLiteral("hex")});
                     if (!body.error.isEmpty()) {
                         AnswerError(responder, HttpStatus::BadRequest, body.error);
                         return;
                     }
                     const std::variant<SendOrder, QString> order = orderOf(body.object);
                     if (const auto* error = std::get_if<QString>(&order)) {
                         AnswerError(responder, HttpStatus::BadRequest, *error);
                         return;
                     }
                     const auto& send = std::get<SendOrder>(order);
                     const SendResult result =
                         send.toServer ? core.sendTypedToServer(send.message)
                                       : core.sendTypedToDevice(send.connectionId, send.message);
                     AnswerJson(responder, answerOf(send, result));
                 });
}
