#pragma once

#include <QHttpServerRequest>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// What a call reads from its request, with a text saying what is wrong when it cannot.
struct ParsedBody {
    QJsonObject object;
    QString error;
};

// The body as a JSON object holding no keys but the allowed ones; an empty body is an empty
// object.
ParsedBody JsonBodyOf(const QHttpServerRequest& request, const QStringList& allowedKeys);

// The text naming the first query key that is not allowed; empty when all are.
QString UnknownQueryKey(const QHttpServerRequest& request, const QStringList& allowedKeys);

// A query value as a whole number from lowest to highest; missing gives defaultValue, anything
// else none.
std::optional<qint64> QueryInteger(const QHttpServerRequest& request, const QString& key,
                                   qint64 defaultValue, qint64 lowest, qint64 highest);
