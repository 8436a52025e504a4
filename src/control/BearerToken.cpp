/*
 * Admits a request by comparing SHA-256 digests; both are 32 bytes long, whatever the token's
 * length, so one index serves both.
 */
#include "control/BearerToken.h"

#include <QCryptographicHash>

namespace {

QByteArray digestOf(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

BearerToken::BearerToken(const SecretBytes& token) : m_digest(digestOf(token.bytes())) {}

bool BearerToken::admits(const QByteArray& authorization) const {
    static const QByteArray scheme = "Bearer ";
    const bool bearer = authorization.startsWith(scheme);
    const QByteArray offered = digestOf(bearer ? authorization.mid(scheme.size()) : QByteArray());
    // Starts at 1 without the scheme, and an OR never clears a bit, so such a header is refused
    // whatever its digest.
    unsigned char difference = bearer ? 0 : 1;
    for (qsizetype index = 0; index < m_digest.size(); ++index)
        difference |= static_cast<unsigned char>(offered.at(index) ^ m_digest.at(index));
    return difference == 0;
}
