#pragma once

#include <QAbstractSocket>
#include <QString>

class SocketError;

// Why a socket could not listen, in the window's language: the common reasons in words of their
// own ("端口已被占用"), any other as the system words it. The control interface's listener and
// the devices' listener say it alike.
QString ListenProblemText(QAbstractSocket::SocketError error, const QString& systemText);
// The same for the devices' listener, whose failure carries a Windows Sockets number.
QString ListenProblemText(const SocketError& failure);
