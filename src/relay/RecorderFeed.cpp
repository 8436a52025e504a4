/*
 * Connects the relay's events to Recorder::take(), one lambda for each event, which packs the
 * signal's arguments into the matching Record type. The event's own timeUs is passed on, so a
 * record bears the time given by the emitter, not the time of recording.
 */
#include "relay/RecorderFeed.h"

#include "record/Recorder.h"
#include "relay/RelayEvents.h"

void FeedRecorder(RelayEvents& events, Recorder& recorder) {
    // Serves as the lambdas' captured target and as the connections' context object, so Qt drops
    // the connections when the recorder is destroyed.
    Recorder* to = &recorder;
    QObject::connect(
        &events, &RelayEvents::serviceStarted, to,
        [to](quint16 localPort, const QString& server, qint32 remotePort, qint64 timeUs) {
            to->take(timeUs, Record::ServiceStarted{localPort, server, remotePort});
        });
    // The stop has no data of its own; its time goes beside the record, as for the others.
    QObject::connect(&events, &RelayEvents::serviceStopped, to,
                     [to](qint64 timeUs) { to->take(timeUs, Record::ServiceStopped{}); });
    QObject::connect(
        &events, &RelayEvents::linkAttemptStarted, to,
        [to](const QString& server, qint32 remotePort, bool lookingUp, qint64 timeUs) {
            to->take(timeUs, Record::LinkAttemptStarted{server, remotePort, lookingUp});
        });
    QObject::connect(&events, &RelayEvents::linkAttemptFailed, to,
                     [to](const QString& server, qint32 remotePort, int errorCode, qint64 timeUs) {
                         to->take(timeUs, Record::LinkAttemptFailed{server, remotePort, errorCode});
                     });
    QObject::connect(&events, &RelayEvents::connectionOpened, to,
                     [to](const ConnectionInfo& connection, qint64 timeUs) {
                         to->take(timeUs, Record::ConnectionOpened{connection});
                     });
    QObject::connect(
        &events, &RelayEvents::connectionEnded, to,
        [to](const ConnectionInfo& connection, EndReason reason, int errorCode, qint64 timeUs) {
            to->take(timeUs, Record::ConnectionEnded{connection, reason, errorCode});
        });
    // The record takes direction, origin, bytes, while the signal gives the bytes before the
    // origin; keep this order when either changes.
    QObject::connect(
        &events, &RelayEvents::blockPassed, to,
        [to](const ConnectionInfo& connection, Direction direction, const QByteArray& bytes,
             BlockOrigin origin, qint64 timeUs) {
            to->take(timeUs, Record::BlockPassed{connection, direction, origin, bytes});
        });
    QObject::connect(&events, &RelayEvents::blockHeld, to, [to](qsizetype bytes, qint64 timeUs) {
        to->take(timeUs, Record::BlockHeld{bytes});
    });
    // One record covers the whole drop, with the number of blocks and their bytes together, and
    // names no connection.
    QObject::connect(&events, &RelayEvents::heldBlocksDropped, to,
                     [to](int blocks, qint64 bytes, qint64 timeUs) {
                         to->take(timeUs, Record::HeldBlocksDropped{blocks, bytes});
                     });
    QObject::connect(&events, &RelayEvents::blockUndelivered, to,
                     [to](qsizetype bytes, qint64 timeUs) {
                         to->take(timeUs, Record::BlockUndelivered{bytes});
                     });
    // Faults may emit this while another event is still being handled. Slots on the same thread
    // run in the order they were connected, so the outer event is recorded first only if this feed
    // was connected before the faults.
    QObject::connect(&events, &RelayEvents::faultActed, to,
                     [to](const FaultEvent& fault, qint64 timeUs) {
                         to->take(timeUs, Record::FaultActed{fault});
                     });
}
