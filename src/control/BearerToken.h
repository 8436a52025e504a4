#pragma once

#include "common/SecretBytes.h"

#include <QByteArray>

// The secret a request must carry as "Authorization: Bearer <token>". Only its digest is kept,
// and a header is compared with it in the same time whatever it holds, so neither the memory
// nor the timing of answers tells anything of the token. The token comes as SecretBytes, so
// that its bytes are overwritten once their holder drops them, the digest made.
class BearerToken final {
public:
    explicit BearerToken(const SecretBytes& token);

    bool admits(const QByteArray& authorization) const;

private:
    QByteArray m_digest;
};
