#include "control/JsonAnswer.h"

#include <QJsonDocument>
#include <QTcpSocket>

void AnswerJson(QHttpServerResponder& responder, const QJsonObject& body, HttpStatus status) {
    if (!responder.socket()->isOpen())
        return;
    responder.write(QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json", status);
}

void AnswerError(QHttpServerResponder& responder, HttpStatus status, const QString& text) {
    AnswerJson(responder, {{QStringLiteral("error"), text}}, status);
}
