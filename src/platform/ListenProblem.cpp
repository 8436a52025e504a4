/*
 * Turns a socket error into a short text, from either of two error types. The SocketError overload
 * translates its code into the matching Qt error and calls the other one, so the wording is kept
 * in one place: fixed text for three causes, the system's text for the rest.
 */
#include "platform/ListenProblem.h"

#include "platform/SocketError.h"

QString ListenProblemText(QAbstractSocket::SocketError error, const QString& systemText) {
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("端口已被占用");
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("本机没有这个地址");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("没有权限");
    default:
        return systemText;
    }
}

QString ListenProblemText(const SocketError& failure) {
    switch (failure.code()) {
    case SocketErrorCode::AddressInUse:
        return ListenProblemText(QAbstractSocket::AddressInUseError, failure.systemText());
    case SocketErrorCode::AddressNotAvailable:
        return ListenProblemText(QAbstractSocket::SocketAddressNotAvailableError,
                                 failure.systemText());
    case SocketErrorCode::AccessDenied:
        return ListenProblemText(QAbstractSocket::SocketAccessError, failure.systemText());
    // Codes without a case of their own reach the other overload's default and come out as the
    // system's text.
    default:
        return ListenProblemText(QAbstractSocket::UnknownSocketError, failure.systemText());
    }
}
