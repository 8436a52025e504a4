/*
 * Builds a refusal as raw HTTP bytes, since the guard writes it straight to the socket without the
 * HTTP server: refusalOf picks the texts for a status, and RefusalAnswer wraps them in a head and
 * a JSON body.
 */
#include "control/RefusalAnswer.h"

#include "control/RequestAdmission.h"
#include "control/RequestHead.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

struct Refusal {
    QByteArray reason;
    QString error;
    QByteArray extraHeaders;
};

Refusal refusalOf(int status) {
    switch (status) {
    case 401:
        // HTTP wants this header with a 401. It brings its own line end because it is put into the
        // head as it stands.
        return {"Unauthorized", QStringLiteral("missing or wrong token"),
                "WWW-Authenticate: Bearer realm=\"tcp-device-relay\"\r\n"};
    case 403:
        return {"Forbidden",
                QStringLiteral("the Host header does not name this interface and its port"),
                {}};
    case 408:
        return {"Request Timeout", QStringLiteral("request not complete in time"), {}};
    case 411:
        return {"Length Required",
                QStringLiteral("a body must come with Content-Length, not in chunks"),
                {}};
    case 413:
        // Comes to 6208 KiB, worked out from the limit that judge applies, so text and check stay
        // in step.
        return {"Payload Too Large",
                QStringLiteral("request body larger than %1 KiB")
                    .arg(RequestAdmission::kMaxBodyBytes / 1024),
                {}};
    case 431:
        return {
            "Request Header Fields Too Large",
            QStringLiteral("request head larger than %1 KiB").arg(RequestHead::kMaxBytes / 1024),
            {}};
    default:
        return {"Bad Request", QStringLiteral("not an HTTP/1.1 request this interface reads"), {}};
    }
}

} // namespace

QByteArray RefusalAnswer(int status) {
    const Refusal refusal = refusalOf(status);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("error"), refusal.error}})
                                .toJson(QJsonDocument::Compact);
    // The length is that of the encoded body in bytes. extraHeaders must be empty or whole lines
    // ending in CR LF, or the head would break.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + refusal.reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n" + refusal.extraHeaders +
           "Connection: close\r\n\r\n" + body;
}
