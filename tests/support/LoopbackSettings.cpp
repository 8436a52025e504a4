/*
 * Fills in the four keys of one settings section; the closing newline lets callers append further
 * settings directly.
 */
#include "LoopbackSettings.h"

QByteArray LoopbackSettings(quint16 localPort, quint16 remotePort, bool showHex,
                            const QString& remoteHost) {
    return QStringLiteral(
               "[RemoteSocket]\nLocalPort=%1\nRemotePort=%2\nRemoteHost=%3\nShowHex=%4\n")
        .arg(localPort)
        .arg(remotePort)
        .arg(remoteHost)
        .arg(showHex ? 1 : 0)
        .toUtf8();
}
