#pragma once

#include <QByteArray>
#include <QString>

// A settings file aiming the relay at 127.0.0.1 only, so no test ever looks up a name.
QByteArray LoopbackSettings(quint16 localPort, quint16 remotePort, bool showHex = true,
                            const QString& remoteHost = QStringLiteral("127.0.0.1"));
