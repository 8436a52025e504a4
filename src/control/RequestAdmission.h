#pragma once

#include "control/BearerToken.h"

#include <QHostAddress>
#include <QList>
#include <QStringList>

class RequestHead;

// What a request's head must show before anything more of the request is read: a Host that names
// this interface (so that a web page whose name was made to resolve to this machine is refused,
// whatever it sends), the token, and a body of a known length the interface takes.
class RequestAdmission final {
public:
    // What 1 MiB sent by hand needs in its longest form, each byte a JSON escape such as
    // \u001b (six characters), with room for the rest of the call.
    static constexpr qsizetype kMaxBodyBytes = qsizetype{6} * 1024 * 1024 + qsizetype{64} * 1024;

    // hosts: the names and addresses a request's Host may give, with the interface's port.
    RequestAdmission(const BearerToken& token, const QStringList& hosts);

    // The status a request with this head is refused with; 0 when it may go on.
    int judge(const RequestHead& head, quint16 port) const;

private:
    bool namesThisInterface(QByteArrayView host, quint16 port) const;

    BearerToken m_token;
    QStringList m_names;
    QList<QHostAddress> m_addresses;
};
