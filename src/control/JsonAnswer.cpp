/*
 * Error and object answers all pass down to AnswerJsonText, the one place that writes; it drops
 * the answer silently when the responder's socket is no longer open.
 */
#include "control/JsonAnswer.h"

#include <QJsonDocument>
#include <QTcpSocket>

void AnswerJson(QHttpServerResponder& responder, const QJsonObject& body, HttpStatus status) {
    AnswerJsonText(responder, QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

void AnswerJsonText(QHttpServerResponder& responder, const QByteArray& json, HttpStatus status) {
    if (responder.socket()->isOpen())
        responder.write(json, "application/json", status);
}

void AnswerError(QHttpServerResponder& responder, HttpStatus status, const QString& text) {
    AnswerJson(responder, {{QStringLiteral("error"), text}}, status);
}
