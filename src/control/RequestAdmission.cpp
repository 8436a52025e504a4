/*
 * Decides from a finished head alone whether a request may go on. The constructor sorts the
 * permitted hosts into addresses and names; judge then checks Host, token and body length in turn,
 * and the first failure gives the status.
 */
#include "control/RequestAdmission.h"

#include "control/RequestHead.h"

#include <optional>

namespace {

struct Authority {
    QString host;
    quint16 port = 80;
};

// The host and port of a Host value: a name or an IPv4 address, or an IPv6 address in
// brackets, then an optional port; none for anything else.
std::optional<Authority> authorityOf(QByteArrayView value) {
    QByteArrayView host = value;
    QByteArrayView rest;
    // For "[::1]:8080" the bracket closes at 4, so host is "::1" and rest ":8080". Brackets come
    // first because the address has colons of its own.
    if (value.startsWith('[')) {
        const qsizetype close = value.indexOf(']');
        if (close < 0)
            return std::nullopt;
        host = value.sliced(1, close - 1);
        rest = value.sliced(close + 1);
    } else if (const qsizetype colon = value.indexOf(':'); colon >= 0) {
        host = value.first(colon);
        rest = value.sliced(colon);
    }
    if (host.isEmpty())
        return std::nullopt;
    Authority authority{QString::fromLatin1(host), 80};
    if (rest.isEmpty())
        return authority;
    // A colon and one to five digits; the digit test below also turns down signs and blanks.
    if (!rest.startsWith(':') || rest.size() < 2 || rest.size() > 6)
        return std::nullopt;
    bool ok = false;
    const uint port = rest.sliced(1).toUInt(&ok);
    if (!ok || port > 0xFFFF ||
        !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    authority.port = static_cast<quint16>(port);
    return authority;
}

bool isDecimal(QByteArrayView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

RequestAdmission::RequestAdmission(const BearerToken& token, const QStringList& hosts)
    : m_token(token) {
    for (const QString& host : hosts) {
        QHostAddress address;
        // Addresses are compared by value, so "::1" also matches its long spelling; names are
        // compared as text.
        if (address.setAddress(host))
            m_addresses.append(address);
        else
            m_names.append(host);
    }
}

int RequestAdmission::judge(const RequestHead& head, quint16 port) const {
    const QList<QByteArrayView> hosts = head.values("Host");
    // A missing Host is refused like a repeated one. One without a port counts as port 80, so it
    // passes only when the interface listens there.
    if (hosts.size() != 1 || !namesThisInterface(hosts.constFirst(), port))
        return 403;
    const QList<QByteArrayView> authorizations = head.values("Authorization");
    if (authorizations.size() != 1 || !m_token.admits(authorizations.constFirst().toByteArray()))
        return 401;
    // Reached only with the right token, so nobody else gets a 411, 400 or 413 from here.
    if (!head.values("Transfer-Encoding").isEmpty())
        return 411;
    const QList<QByteArrayView> lengths = head.values("Content-Length");
    if (lengths.size() > 1 || (lengths.size() == 1 && !isDecimal(lengths.constFirst())))
        return 400;
    // The digits are counted first because a number too long for toLongLong would give 0 and pass.
    // No Content-Length at all means no body and is let through.
    if (!lengths.isEmpty() &&
        (lengths.constFirst().size() > 12 || lengths.constFirst().toLongLong() > kMaxBodyBytes))
        return 413;
    return 0;
}

bool RequestAdmission::namesThisInterface(QByteArrayView host, quint16 port) const {
    const std::optional<Authority> authority = authorityOf(host);
    if (!authority || authority->port != port)
        return false;
    QHostAddress address;
    if (address.setAddress(authority->host))
        return m_addresses.contains(address);
    return m_names.contains(authority->host, Qt::CaseInsensitive);
}
