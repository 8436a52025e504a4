/*
 * Turns relay events, connection records and the link's status into JSON, with a fixed word for
 * each listed enum value. Some fields are present in every object of a sort; the event's kind, the
 * leg, the ended flag or a living connection decides which others are added, so a missing key
 * carries meaning. Events leave as text and the other two as objects, because a block's hex is
 * spliced into finished JSON and not stored in the object. The functions hold no state and only
 * read what they are given.
 */
#include "control/TrafficJson.h"

#include "fault/FaultLine.h"
#include "fault/FaultTexts.h"
#include "relay/ConnectionTexts.h"

#include <QJsonDocument>

namespace {

QString legName(Leg leg) {
    return leg == Leg::Device ? QStringLiteral("device") : QStringLiteral("server");
}

QString directionName(Direction direction) {
    return direction == Direction::FromPeer ? QStringLiteral("fromPeer") : QStringLiteral("toPeer");
}

// These words are what callers of the interface compare against, so changing one changes the
// interface. A value outside the listed cases gives an empty name, as in the other switches here.
QString endReasonName(EndReason reason) {
    switch (reason) {
    case EndReason::ByPeer:
        return QStringLiteral("byPeer");
    case EndReason::Reset:
        return QStringLiteral("reset");
    case EndReason::TimedOut:
        return QStringLiteral("timedOut");
    case EndReason::Error:
        return QStringLiteral("error");
    case EndReason::Dropped:
        return QStringLiteral("dropped");
    case EndReason::CutByFault:
        return QStringLiteral("cutByFault");
    case EndReason::ResetByFault:
        return QStringLiteral("resetByFault");
    case EndReason::EndedWithLink:
        return QStringLiteral("endedWithLink");
    case EndReason::ResetWithLink:
        return QStringLiteral("resetWithLink");
    case EndReason::EndedWithDevice:
        return QStringLiteral("endedWithDevice");
    case EndReason::ResetWithDevice:
        return QStringLiteral("resetWithDevice");
    }
    return {};
}

QString linkStateName(LinkState state) {
    switch (state) {
    case LinkState::Idle:
        return QStringLiteral("idle");
    case LinkState::LookingUp:
        return QStringLiteral("lookingUp");
    case LinkState::Connecting:
        return QStringLiteral("connecting");
    case LinkState::Connected:
        return QStringLiteral("connected");
    }
    return {};
}

// The word becomes the event's "type", which tells a reader what further keys to expect; a new
// kind needs a case here and one in eventJson.
QString eventTypeName(RingEvent::Kind kind) {
    switch (kind) {
    case RingEvent::Kind::ServiceStarted:
        return QStringLiteral("serviceStarted");
    case RingEvent::Kind::ServiceStopped:
        return QStringLiteral("serviceStopped");
    case RingEvent::Kind::LinkAttempt:
        return QStringLiteral("linkAttempt");
    case RingEvent::Kind::LinkFailed:
        return QStringLiteral("linkFailed");
    case RingEvent::Kind::Opened:
        return QStringLiteral("opened");
    case RingEvent::Kind::Ended:
        return QStringLiteral("ended");
    case RingEvent::Kind::Block:
        return QStringLiteral("block");
    case RingEvent::Kind::Held:
        return QStringLiteral("held");
    case RingEvent::Kind::HeldDropped:
        return QStringLiteral("heldDropped");
    case RingEvent::Kind::Undelivered:
        return QStringLiteral("undelivered");
    case RingEvent::Kind::Fault:
        return QStringLiteral("fault");
    }
    return {};
}

// Adds the four keys that identify a connection straight into the event's own object, not into a
// nested one, so an event must not use these names for anything else.
void addConnection(QJsonObject& json, const ConnectionInfo& connection) {
    // QJsonValue has no constructor for quint64, so ids and sequence numbers are cast to qint64;
    // they come through unchanged below 2^63.
    json.insert(QStringLiteral("connection"), static_cast<qint64>(connection.id));
    json.insert(QStringLiteral("leg"), legName(connection.leg));
    json.insert(QStringLiteral("local"), PeerAddressText(connection.local));
    json.insert(QStringLiteral("remote"), PeerAddressText(connection.remote));
}

QJsonObject trafficJson(const TrafficCount& count) {
    return {{QStringLiteral("bytes"), count.bytes}, {QStringLiteral("blocks"), count.blocks}};
}

QJsonObject eventJson(const RingEvent& event) {
    using Kind = RingEvent::Kind;
    // These three keys are in every event, which EventJsonText relies on when it appends another
    // member after them.
    QJsonObject json{{QStringLiteral("seq"), static_cast<qint64>(event.sequence)},
                     {QStringLiteral("type"), eventTypeName(event.kind)},
                     {QStringLiteral("time"), event.timeUs}};
    switch (event.kind) {
    case Kind::ServiceStarted:
        json.insert(QStringLiteral("localPort"), event.localPort);
        json.insert(QStringLiteral("server"), event.server);
        json.insert(QStringLiteral("port"), event.port);
        break;
    // Stopping has nothing to tell beyond the common keys.
    case Kind::ServiceStopped:
        break;
    case Kind::LinkAttempt:
        json.insert(QStringLiteral("server"), event.server);
        json.insert(QStringLiteral("port"), event.port);
        json.insert(QStringLiteral("lookingUp"), event.lookingUp);
        break;
    case Kind::LinkFailed:
        json.insert(QStringLiteral("server"), event.server);
        json.insert(QStringLiteral("port"), event.port);
        json.insert(QStringLiteral("error"), event.errorCode);
        break;
    case Kind::Opened:
        addConnection(json, event.connection);
        break;
    // Repeats the connection's identity, so the end can be understood without having seen the
    // matching opening event.
    case Kind::Ended:
        addConnection(json, event.connection);
        json.insert(QStringLiteral("reason"), endReasonName(event.endReason));
        json.insert(QStringLiteral("error"), event.errorCode);
        break;
    case Kind::Block:
        addConnection(json, event.connection);
        json.insert(QStringLiteral("direction"), directionName(event.direction));
        // True only for a block whose origin is Typed; every other origin gives false.
        json.insert(QStringLiteral("typed"), event.origin == BlockOrigin::Typed);
        // Only the size goes in here; EventJsonText adds the bytes themselves afterwards.
        json.insert(QStringLiteral("size"), event.bytes.size());
        break;
    // Neither kind names a connection; the size is all they add.
    case Kind::Held:
    case Kind::Undelivered:
        json.insert(QStringLiteral("size"), event.size);
        break;
    // Gives a count of blocks along with the size, unlike the two kinds above.
    case Kind::HeldDropped:
        json.insert(QStringLiteral("blocks"), event.blocks);
        json.insert(QStringLiteral("size"), event.size);
        break;
    case Kind::Fault:
        json.insert(QStringLiteral("name"), event.fault.name);
        json.insert(QStringLiteral("kind"), FaultKindWord(event.fault.kind));
        json.insert(QStringLiteral("step"), FaultStepWord(event.fault.step));
        json.insert(QStringLiteral("text"), event.fault.text);
        // An id of 0 stands for a fault with no connection; its event then lacks "connection",
        // "leg", "local" and "remote".
        if (event.fault.connection.id != 0)
            addConnection(json, event.fault.connection);
        break;
    }
    return json;
}

} // namespace

QByteArray EventJsonText(const RingEvent& event) {
    // The compact form ends in the closing brace with no line break after it. The chop below
    // depends on that; the indented form would lose its line break instead and leave the brace in
    // place.
    QByteArray text = QJsonDocument(eventJson(event)).toJson(QJsonDocument::Compact);
    if (event.kind != RingEvent::Kind::Block)
        return text;
    // Takes off the closing brace, adds the member and closes the object again. The object is not
    // empty, so the leading comma is valid, and hex digits need no escaping. For the bytes 0A FF,
    // an ending of "typed":false} becomes "typed":false,"hex":"0AFF"}.
    text.chop(1);
    text += R"(,"hex":")";
    // toHex gives lowercase digits, so they are raised to keep the interface's uppercase form.
    text += event.bytes.toHex().toUpper();
    text += R"("})";
    return text;
}

// "number" is the key the caller passes for the row, while "connection" is the record's own id,
// the one that events carry under the same name.
QJsonObject ConnectionJson(quint64 number, const ConnectionRecord& record) {
    QJsonObject json{{QStringLiteral("number"), static_cast<qint64>(number)},
                     {QStringLiteral("connection"), static_cast<qint64>(record.id)},
                     {QStringLiteral("leg"), legName(record.leg)},
                     {QStringLiteral("remote"), PeerAddressText(record.remote)},
                     {QStringLiteral("opened"), record.openedUs},
                     {QStringLiteral("fromPeer"), trafficJson(record.fromPeer)},
                     {QStringLiteral("toPeer"), trafficJson(record.toPeer)},
                     {QStringLiteral("lastActivity"), record.lastActivityUs},
                     {QStringLiteral("ended"), record.ended}};
    // A device's row has no target keys. For the server leg, the target stands beside "remote",
    // the address of the connection itself.
    if (record.leg == Leg::Server) {
        json.insert(QStringLiteral("target"), record.target);
        json.insert(QStringLiteral("targetPort"), record.targetPort);
    }
    // A living connection has no reason, error or end time; a reader should look at "ended" before
    // asking for them.
    if (record.ended) {
        json.insert(QStringLiteral("reason"), endReasonName(record.endReason));
        json.insert(QStringLiteral("error"), record.errorCode);
        json.insert(QStringLiteral("endedAt"), record.endedUs);
    }
    return json;
}

QJsonObject LinkJson(const LinkStatus& link) {
    // These keys are present in every link state, including the error fields and the counts of
    // what is held.
    QJsonObject json{{QStringLiteral("state"), linkStateName(link.state)},
                     {QStringLiteral("target"), link.target},
                     {QStringLiteral("targetPort"), link.targetPort},
                     {QStringLiteral("attempts"), link.attempts},
                     {QStringLiteral("reconnects"), link.reconnects()},
                     {QStringLiteral("heldBlocks"), link.heldBlocks},
                     {QStringLiteral("heldBytes"), link.heldBytes},
                     {QStringLiteral("lastError"), link.lastErrorCode},
                     {QStringLiteral("lastErrorAt"), link.lastErrorUs}};
    // Without a connection there is no address to give, so "reached" and "connection" are missing.
    // "target" is the link's own field and stays either way.
    if (link.connection) {
        json.insert(QStringLiteral("reached"), PeerAddressText(link.connection->remote));
        json.insert(QStringLiteral("connection"), static_cast<qint64>(link.connection->id));
    }
    return json;
}
