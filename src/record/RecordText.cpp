#include "record/RecordText.h"

namespace {

template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

QString endText(const PeerText& end) {
    return end.address + QLatin1Char(':') + QString::number(end.port);
}

QString serverText(const QString& server, qint32 port) {
    return server + QLatin1Char(':') + QString::number(port);
}

// Device connections are opened by the device, the link's connection by the relay.
QString connectionText(const ConnectionInfo& connection) {
    const bool peerFirst = connection.leg == Leg::Device;
    const PeerText& first = peerFirst ? connection.remote : connection.local;
    const PeerText& second = peerFirst ? connection.local : connection.remote;
    return ConnectionName(connection) + QLatin1Char(' ') + endText(first) + QStringLiteral(" -> ") +
           endText(second);
}

QString endingText(EndReason reason, int errorCode) {
    switch (reason) {
    case EndReason::ByPeer:
        return QStringLiteral("ended by the peer");
    case EndReason::Reset:
        return QStringLiteral("reset, error %1").arg(errorCode);
    case EndReason::TimedOut:
        return QStringLiteral("timed out, error %1").arg(errorCode);
    case EndReason::Error:
        return QStringLiteral("ended with error %1").arg(errorCode);
    case EndReason::Dropped:
        return QStringLiteral("dropped by a start or stop");
    }
    return {};
}

QString blockText(const Record::BlockPassed& block) {
    const ConnectionInfo& connection = block.connection;
    const bool fromPeer = block.direction == Direction::FromPeer;
    const PeerText& sender = fromPeer ? connection.remote : connection.local;
    const PeerText& receiver = fromPeer ? connection.local : connection.remote;
    QString text = (fromPeer ? QStringLiteral("from ") : QStringLiteral("to ")) +
                   ConnectionName(connection) + QLatin1Char(' ') + endText(sender) +
                   QStringLiteral(" -> ") + endText(receiver) + QStringLiteral(", ") +
                   QString::number(block.bytes.size()) + QStringLiteral(" bytes");
    if (!fromPeer)
        text += block.origin == BlockOrigin::Typed ? QStringLiteral(", typed")
                                                   : QStringLiteral(", relayed");
    return text;
}

} // namespace

QString ConnectionName(const ConnectionInfo& connection) {
    return (connection.leg == Leg::Device ? QStringLiteral("device #")
                                          : QStringLiteral("server #")) +
           QString::number(connection.id);
}

QString RecordText(const Record::Event& event) {
    return std::visit(
        Overloaded{
            [](const Record::RecordingStarted& started) {
                return QStringLiteral("recording started by ") + started.program;
            },
            [](const Record::RecordingStopped&) { return QStringLiteral("recording stopped"); },
            [](const Record::ContinuedFrom& previous) {
                return QStringLiteral("recording continued from ") + previous.fileName;
            },
            [](const Record::ContinuesIn& next) {
                return QStringLiteral("recording continues in ") + next.fileName;
            },
            [](const Record::ServiceStarted& started) {
                const QString listening =
                    started.localPort == 0
                        ? QStringLiteral("not listening")
                        : QStringLiteral("listening on port %1").arg(started.localPort);
                return QStringLiteral("service started, ") + listening +
                       QStringLiteral(", server ") + serverText(started.server, started.remotePort);
            },
            [](const Record::ServiceStopped&) { return QStringLiteral("service stopped"); },
            [](const Record::LinkAttemptStarted& attempt) {
                return (attempt.lookingUp ? QStringLiteral("link looking up ")
                                          : QStringLiteral("link connecting to ")) +
                       serverText(attempt.server, attempt.remotePort);
            },
            [](const Record::LinkAttemptFailed& failed) {
                return QStringLiteral("link attempt to ") +
                       serverText(failed.server, failed.remotePort) +
                       QStringLiteral(" failed, error %1").arg(failed.errorCode);
            },
            [](const Record::ConnectionOpened& opened) {
                return connectionText(opened.connection) + QStringLiteral(" connected");
            },
            [](const Record::ConnectionEnded& ended) {
                return connectionText(ended.connection) + QLatin1Char(' ') +
                       endingText(ended.reason, ended.errorCode);
            },
            [](const Record::BlockPassed& block) { return blockText(block); },
            [](const Record::BlockHeld& held) {
                return QStringLiteral("block of %1 bytes held for the link").arg(held.bytes);
            },
            [](const Record::HeldBlocksDropped& dropped) {
                return QStringLiteral("%1 held blocks dropped, %2 bytes")
                    .arg(dropped.blocks)
                    .arg(dropped.bytes);
            },
            [](const Record::BlockUndelivered& undelivered) {
                return QStringLiteral("server block of %1 bytes not delivered, no device")
                    .arg(undelivered.bytes);
            },
        },
        event);
}
