#include "settings/ConnectionSettings.h"

#include "settings/IniFile.h"

namespace {

// The largest values the system takes for the keepalive options; a limit of a day for data
// left unacknowledged is already far beyond any use.
constexpr int kMaxKeepAliveSeconds = 32767;
constexpr int kMaxKeepAliveCount = 127;
constexpr int kMaxUserTimeoutSeconds = 24 * 60 * 60;

int readBounded(const IniSnapshot& ini, const QString& key, int defaultValue, int maximum) {
    const qint32 value = ini.ReadInteger(QStringLiteral("Connections"), key, defaultValue);
    return value >= 0 && value <= maximum ? value : defaultValue;
}

} // namespace

ConnectionOptions ReadConnectionOptions(const IniSnapshot& ini) {
    ConnectionOptions options;
    options.keepAliveIdleSeconds = readBounded(ini, QStringLiteral("KeepAliveIdle"),
                                               options.keepAliveIdleSeconds, kMaxKeepAliveSeconds);
    options.keepAliveIntervalSeconds =
        readBounded(ini, QStringLiteral("KeepAliveInterval"), options.keepAliveIntervalSeconds,
                    kMaxKeepAliveSeconds);
    options.keepAliveCount = readBounded(ini, QStringLiteral("KeepAliveCount"),
                                         options.keepAliveCount, kMaxKeepAliveCount);
    options.userTimeoutSeconds = readBounded(ini, QStringLiteral("UserTimeout"),
                                             options.userTimeoutSeconds, kMaxUserTimeoutSeconds);
    return options;
}
