#pragma once

#include <QByteArray>
#include <QString>

// The secret a request must carry as "Authorization: Bearer <token>". Only its digest is kept,
// and a header is compared with it in the same time whatever it holds, so neither the memory
// nor the timing of answers tells anything of the token.
class BearerToken final {
public:
    explicit BearerToken(const QString& token);

    bool admits(const QByteArray& authorization) const;

private:
    QByteArray m_digest;
};
