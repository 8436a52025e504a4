#pragma once

#include <QHttpServerResponder>
#include <QJsonObject>
#include <QString>

using HttpStatus = QHttpServerResponder::StatusCode;

// Answers with the object as compact JSON.
void AnswerJson(QHttpServerResponder& responder, const QJsonObject& body,
                HttpStatus status = HttpStatus::Ok);
// Answers with JSON text made elsewhere.
void AnswerJsonText(QHttpServerResponder& responder, const QByteArray& json,
                    HttpStatus status = HttpStatus::Ok);
// Answers {"error": text} with the status.
void AnswerError(QHttpServerResponder& responder, HttpStatus status, const QString& text);
