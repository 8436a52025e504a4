#pragma once

#include "common/Failure.h"

#include <QMetaType>

// What a socket was doing when it failed, as error events report it.
enum class SocketErrorKind { General, Send, Receive, Connect, Disconnect, Accept, Lookup };

// Error codes as Windows Sockets numbers, so the log reads the same on every system.
namespace SocketErrorCode {
inline constexpr int EmptyTarget = 1110;
inline constexpr int AccessDenied = 10013;
inline constexpr int TooManyOpenSockets = 10024;
inline constexpr int AddressInUse = 10048;
inline constexpr int NetworkUnreachable = 10051;
inline constexpr int AddressNotAvailable = 10049;
inline constexpr int ConnectionAborted = 10053;
inline constexpr int ConnectionReset = 10054;
inline constexpr int NoBufferSpace = 10055;
inline constexpr int TimedOut = 10060;
inline constexpr int ConnectionRefused = 10061;
inline constexpr int HostUnreachable = 10065;
inline constexpr int HostNotFound = 11001;
inline constexpr int TryAgain = 11002;
inline constexpr int NoData = 11004;
} // namespace SocketErrorCode

// The code that error events carry for a system error number; a number without a
// counterpart stays as the system gave it.
int SocketErrorCodeOf(int systemError);

// "Windows socket error: %s (%d), on API '%s'": a socket call that failed.
// It carries the code that error events report.
class SocketError final : public Failure {
public:
    SocketError(int systemError, const char* api);
    SocketError(int errorCode, const QString& systemText, const char* api);

    int code() const { return m_code; }
    // What the system says of the error, as the message carries it.
    const QString& systemText() const { return m_systemText; }

private:
    int m_code;
    QString m_systemText;
};

Q_DECLARE_METATYPE(SocketErrorKind)
