/*
 * Turns one record event into the single line of text that stands for it. RecordText hands the
 * variant to Describe, which has an overload per kind of event; the longer kinds go through
 * connectionText, endingText and blockText, and these share ConnectionName and endText so that a
 * connection reads the same in each line. Nothing is kept between calls: the text depends on the
 * event alone, and the time is left to the caller.
 */
#include "record/RecordText.h"

#include "fault/FaultLine.h"
#include "fault/FaultTexts.h"

namespace {

QString endText(const PeerText& end) {
    return end.address + QLatin1Char(':') + QString::number(end.port);
}

// Like endText, but for a server given as separate text and port, as in link attempts and the
// service's start, which carry no PeerText.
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

// Gives the words that follow the connection in its closing line. The error code appears only for
// Reset, TimedOut and Error; for the other reasons the argument is ignored, even when it is not
// zero.
QString endingText(EndReason reason, int errorCode) {
    // Without a default label a compiler can warn when a new reason has no text here.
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
    case EndReason::CutByFault:
        return QStringLiteral("cut by a fault");
    case EndReason::ResetByFault:
        return QStringLiteral("reset by a fault");
    case EndReason::EndedWithLink:
        return QStringLiteral("ended with its link");
    case EndReason::ResetWithLink:
        return QStringLiteral("reset with its link");
    case EndReason::EndedWithDevice:
        return QStringLiteral("ended with its device");
    case EndReason::ResetWithDevice:
        return QStringLiteral("reset with its device");
    }
    // Reached only by a value outside the listed reasons; the line then ends after the
    // connection's ends and a blank.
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
    // The origin is told only for blocks going out, where typed and relayed bytes can both occur
    // on the same connection; a block read from a peer ends with its size.
    if (!fromPeer)
        text += block.origin == BlockOrigin::Typed ? QStringLiteral(", typed")
                                                   : QStringLiteral(", relayed");
    return text;
}

// The text of each kind of record.
struct Describe {
    // The overloads must cover every alternative of Record::Event, since std::visit does not
    // compile with one left out. A new kind of event therefore needs its text here.
    QString operator()(const Record::RecordingStarted& started) const {
        return QStringLiteral("recording started by ") + started.program;
    }
    QString operator()(const Record::RecordingStopped&) const {
        return QStringLiteral("recording stopped");
    }
    QString operator()(const Record::ContinuedFrom& previous) const {
        return QStringLiteral("recording continued from ") + previous.fileName;
    }
    QString operator()(const Record::ContinuesIn& next) const {
        return QStringLiteral("recording continues in ") + next.fileName;
    }
    QString operator()(const Record::ServiceStarted& started) const {
        // A local port of 0 stands for a service that runs without a listener.
        const QString listening =
            started.localPort == 0 ? QStringLiteral("not listening")
                                   : QStringLiteral("listening on port %1").arg(started.localPort);
        return QStringLiteral("service started, ") + listening + QStringLiteral(", server ") +
               serverText(started.server, started.remotePort);
    }
    QString operator()(const Record::ServiceStopped&) const {
        return QStringLiteral("service stopped");
    }
    QString operator()(const Record::LinkAttemptStarted& attempt) const {
        return (attempt.lookingUp ? QStringLiteral("link looking up ")
                                  : QStringLiteral("link connecting to ")) +
               serverText(attempt.server, attempt.remotePort);
    }
    QString operator()(const Record::LinkAttemptFailed& failed) const {
        // arg() is applied to the last literal alone, before the parts are joined, so a percent
        // sign in the server's text is never taken for a placeholder.
        return QStringLiteral("link attempt to ") + serverText(failed.server, failed.remotePort) +
               QStringLiteral(" failed, error %1").arg(failed.errorCode);
    }
    QString operator()(const Record::ConnectionOpened& opened) const {
        return connectionText(opened.connection) + QStringLiteral(" connected");
    }
    QString operator()(const Record::ConnectionEnded& ended) const {
        return connectionText(ended.connection) + QLatin1Char(' ') +
               endingText(ended.reason, ended.errorCode);
    }
    QString operator()(const Record::BlockPassed& block) const { return blockText(block); }
    QString operator()(const Record::BlockHeld& held) const {
        return QStringLiteral("block of %1 bytes held for the link").arg(held.bytes);
    }
    QString operator()(const Record::HeldBlocksDropped& dropped) const {
        // Each arg() fills the lowest placeholder left, so the order of the calls matters: 3
        // blocks and 40 bytes give "3 held blocks dropped, 40 bytes".
        return QStringLiteral("%1 held blocks dropped, %2 bytes")
            .arg(dropped.blocks)
            .arg(dropped.bytes);
    }
    QString operator()(const Record::BlockUndelivered& undelivered) const {
        return QStringLiteral("server block of %1 bytes not delivered, no device")
            .arg(undelivered.bytes);
    }
    QString operator()(const Record::FaultActed& acted) const {
        const FaultEvent& fault = acted.fault;
        QString text = QStringLiteral("fault ") + fault.name + QLatin1Char(' ') +
                       FaultKindWord(fault.kind) + QLatin1Char(' ') + FaultStepWord(fault.step);
        // Id 0 marks a fault that concerns no particular connection; the " on device #3" part is
        // then left out and the colon follows the step directly.
        if (fault.connection.id != 0)
            text += QStringLiteral(" on ") + ConnectionName(fault.connection);
        return text + QStringLiteral(": ") + fault.text;
    }
};

} // namespace

// The leg is part of the name because the id is shown without any other hint of which side of the
// relay is meant. It stands outside the unnamed namespace as other files may call it too.
QString ConnectionName(const ConnectionInfo& connection) {
    return (connection.leg == Leg::Device ? QStringLiteral("device #")
                                          : QStringLiteral("server #")) +
           QString::number(connection.id);
}

// The one entry point for events; Describe has no members, so a fresh one for each call costs
// nothing.
QString RecordText(const Record::Event& event) {
    return std::visit(Describe{}, event);
}
