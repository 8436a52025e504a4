/*
 * Turns the signals of a relay into plain lists and texts that a test can compare. The constructor
 * connects one lambda per signal, and each appends to the public members as its signal arrives, so
 * the order in lines is the order of arrival. Passed blocks go by connection id into byte buffers
 * instead, and openedOn() and bytesFromPeers() later join those buffers with the list of opened
 * connections. The last argument of the signals is left out of the texts, so they do not change
 * with it.
 */
#include "EventLog.h"

#include "fault/FaultTexts.h"

namespace {

QString legText(Leg leg) {
    return leg == Leg::Device ? QStringLiteral("device") : QStringLiteral("server");
}

QString reasonText(EndReason reason) {
    switch (reason) {
    case EndReason::ByPeer:
        return QStringLiteral("by peer");
    case EndReason::Reset:
        return QStringLiteral("reset");
    case EndReason::TimedOut:
        return QStringLiteral("timed out");
    case EndReason::Error:
        return QStringLiteral("error");
    case EndReason::Dropped:
        return QStringLiteral("dropped");
    case EndReason::CutByFault:
        return QStringLiteral("cut by fault");
    case EndReason::ResetByFault:
        return QStringLiteral("reset by fault");
    case EndReason::EndedWithLink:
        return QStringLiteral("ended with link");
    case EndReason::ResetWithLink:
        return QStringLiteral("reset with link");
    case EndReason::EndedWithDevice:
        return QStringLiteral("ended with device");
    case EndReason::ResetWithDevice:
        return QStringLiteral("reset with device");
    }
    // Reached only by a value outside the enumerators above. The switch has no default label, so a
    // compiler can warn when a new reason is given no text.
    return {};
}

} // namespace

QString EventLog::textOf(const PeerText& peer) {
    return peer.address + QLatin1Char(':') + QString::number(peer.port);
}

// Naming this object as the context makes Qt drop the connections when the log is destroyed, and
// queue a signal emitted on another thread to the log's own thread.
EventLog::EventLog(RelayEvents& events) {
    connect(&events, &RelayEvents::serviceStarted, this,
            [this](quint16, const QString& server, qint32 remotePort, qint64) {
                lines.append(QStringLiteral("started %1 %2").arg(server).arg(remotePort));
            });
    connect(&events, &RelayEvents::serviceStopped, this,
            [this](qint64) { lines.append(QStringLiteral("stopped")); });
    connect(
        &events, &RelayEvents::linkAttemptStarted, this,
        [this](const QString& server, qint32 port, bool lookingUp, qint64) {
            lines.append(
                QStringLiteral("attempt %1 %2 %3")
                    .arg(lookingUp ? QStringLiteral("lookup") : QStringLiteral("connect"), server)
                    .arg(port));
        });
    connect(&events, &RelayEvents::linkAttemptFailed, this,
            [this](const QString&, qint32, int errorCode, qint64) {
                lines.append(QStringLiteral("attempt failed %1").arg(errorCode));
            });
    connect(&events, &RelayEvents::connectionOpened, this,
            [this](const ConnectionInfo& connection, qint64) {
                opened.append(connection);
                lines.append(QStringLiteral("opened %1 %2")
                                 .arg(legText(connection.leg), textOf(connection.remote)));
            });
    connect(&events, &RelayEvents::connectionEnded, this,
            [this](const ConnectionInfo& connection, EndReason reason, int errorCode, qint64) {
                lines.append(
                    QStringLiteral("ended %1 %2 %3 %4")
                        .arg(legText(connection.leg), textOf(connection.remote), reasonText(reason))
                        .arg(errorCode));
            });
    // The blocks of one connection and direction are joined, so their boundaries are lost: "ab"
    // then "c" leaves "abc". toPeerOrigins is a single list across all connections and does not
    // tell which one a block went to.
    connect(&events, &RelayEvents::blockPassed, this,
            [this](const ConnectionInfo& connection, Direction direction, const QByteArray& bytes,
                   BlockOrigin origin, qint64) {
                if (direction == Direction::FromPeer) {
                    fromPeer[connection.id] += bytes;
                    return;
                }
                toPeer[connection.id] += bytes;
                toPeerOrigins.append(origin);
            });
    connect(&events, &RelayEvents::blockHeld, this, [this](qsizetype bytes, qint64) {
        lines.append(QStringLiteral("held %1").arg(bytes));
    });
    connect(&events, &RelayEvents::heldBlocksDropped, this,
            [this](int blocks, qint64 bytes, qint64) {
                lines.append(QStringLiteral("dropped %1 %2").arg(blocks).arg(bytes));
            });
    connect(&events, &RelayEvents::blockUndelivered, this, [this](qsizetype bytes, qint64) {
        lines.append(QStringLiteral("undelivered %1").arg(bytes));
    });
    connect(&events, &RelayEvents::faultActed, this, [this](const FaultEvent& event, qint64) {
        faults.append(event);
        lines.append(QStringLiteral("fault %1 %2").arg(event.name, FaultStepWord(event.step)));
    });
}

QList<ConnectionInfo> EventLog::openedOn(Leg leg) const {
    QList<ConnectionInfo> connections;
    for (const ConnectionInfo& connection : opened) {
        if (connection.leg == leg)
            connections.append(connection);
    }
    return connections;
}

// value() gives an empty array for a connection that sent nothing, so it counts as 0 and no entry
// is added to the hash. Connections that sent 10, 0 and 5 bytes give 15.
qint64 EventLog::bytesFromPeers(Leg leg) const {
    qint64 bytes = 0;
    for (const ConnectionInfo& connection : openedOn(leg))
        bytes += fromPeer.value(connection.id).size();
    return bytes;
}
