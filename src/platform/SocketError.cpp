/*
 * Translates errno values into Windows Sockets numbers and builds the failure message around them;
 * the errno constructor translates first, then hands over to the one that formats the text.
 */
#include "platform/SocketError.h"

#include <cerrno>
#include <cstring>

int SocketErrorCodeOf(int systemError) {
    switch (systemError) {
    case ECONNREFUSED:
        return SocketErrorCode::ConnectionRefused;
    case ETIMEDOUT:
        return SocketErrorCode::TimedOut;
    case ECONNRESET:
    // Sending on a connection that is already gone fails with EPIPE, which is reported as a reset
    // too.
    case EPIPE:
        return SocketErrorCode::ConnectionReset;
    case ECONNABORTED:
        return SocketErrorCode::ConnectionAborted;
    case EHOSTUNREACH:
        return SocketErrorCode::HostUnreachable;
    case ENETUNREACH:
        return SocketErrorCode::NetworkUnreachable;
    case EADDRNOTAVAIL:
        return SocketErrorCode::AddressNotAvailable;
    case EADDRINUSE:
        return SocketErrorCode::AddressInUse;
    case EACCES:
        return SocketErrorCode::AccessDenied;
    case EMFILE:
    case ENFILE:
        return SocketErrorCode::TooManyOpenSockets;
    case ENOBUFS:
        return SocketErrorCode::NoBufferSpace;
    // ENOMEM, for one, passes through unchanged.
    default:
        return systemError;
    }
}

// ECONNREFUSED with api "connect" gives code 10061 and, with English system text, "Windows socket
// error: Connection refused (10061), on API 'connect'".
SocketError::SocketError(int systemError, const char* api)
    : SocketError(SocketErrorCodeOf(systemError),
                  QString::fromLocal8Bit(std::strerror(systemError)), api) {}

SocketError::SocketError(int errorCode, const QString& systemText, const char* api)
    : Failure(QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
                  .arg(systemText)
                  .arg(errorCode)
                  .arg(QLatin1String(api))),
      m_code(errorCode), m_systemText(systemText) {}
