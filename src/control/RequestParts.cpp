/*
 * Checks a request's body and query and hands back plain values, with trouble reported through the
 * return value. The functions share no state and may be called in any order.
 */
#include "control/RequestParts.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrlQuery>

ParsedBody JsonBodyOf(const QHttpServerRequest& request, const QStringList& allowedKeys) {
    const QByteArray body = request.body();
    if (body.trimmed().isEmpty())
        return {};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {{},
                QStringLiteral("malformed JSON at offset %1: %2")
                    .arg(parseError.offset)
                    .arg(parseError.errorString())};
    if (!document.isObject())
        return {{}, QStringLiteral("the body must be a JSON object")};
    const QJsonObject object = document.object();
    // One key outside the list refuses the whole body, so a misspelled field is reported instead
    // of being silently ignored.
    for (const QString& key : object.keys()) {
        if (!allowedKeys.contains(key))
            return {{}, QStringLiteral("unknown field \"%1\"").arg(key)};
    }
    return {object, {}};
}

QString UnknownQueryKey(const QHttpServerRequest& request, const QStringList& allowedKeys) {
    for (const auto& [key, value] : request.query().queryItems()) {
        if (!allowedKeys.contains(key))
            return QStringLiteral("unknown parameter \"%1\"").arg(key);
    }
    return {};
}

std::optional<qint64> QueryInteger(const QHttpServerRequest& request, const QString& key,
                                   qint64 defaultValue, qint64 lowest, qint64 highest) {
    const QUrlQuery query = request.query();
    if (!query.hasQueryItem(key))
        return defaultValue;
    bool ok = false;
    // toLongLong clears ok for empty text, for stray characters and for values beyond 64 bits, so
    // a key given without a value is refused and does not fall back to defaultValue.
    const qint64 value = query.queryItemValue(key).toLongLong(&ok);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}
