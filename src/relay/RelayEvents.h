#pragma once

#include "common/TrafficParts.h"
#include "fault/FaultEvent.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

// The relay's traffic as typed events, for whatever watches it (the recorder, the connections
// window, the counters). Only the relay's handlers emit them, always on the core's thread and in
// the order things happened. Times are microseconds since the epoch (NowMicroseconds): for a
// block read from a peer, the moment it was read.
class RelayEvents final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RelayEvents)

public:
    using QObject::QObject;

signals:
    // A start: the listener's port (0 when it could not listen) and the link's target as typed.
    void serviceStarted(quint16 localPort, const QString& server, qint32 remotePort, qint64 timeUs);
    // The stop button closed the listener and the link.
    void serviceStopped(qint64 timeUs);

    // The link begins an attempt: a lookup of a host name, or a connect to a numeric address.
    void linkAttemptStarted(const QString& server, qint32 remotePort, bool lookingUp,
                            qint64 timeUs);
    // The attempt ended without a connection (lookup failed, refused, unreachable, ...).
    void linkAttemptFailed(const QString& server, qint32 remotePort, int errorCode, qint64 timeUs);

    // A device connection was accepted, or the link connected (remote: the address it reached).
    void connectionOpened(const ConnectionInfo& connection, qint64 timeUs);
    // errorCode is 0 for an orderly end and for a drop by the user.
    void connectionEnded(const ConnectionInfo& connection, EndReason reason, int errorCode,
                         qint64 timeUs);
    // A block read from the connection's peer, or handed to it (queued, in order, never dropped).
    void blockPassed(const ConnectionInfo& connection, Direction direction, const QByteArray& bytes,
                     BlockOrigin origin, qint64 timeUs);

    // A device block waits for the link's attempt; it is handed to the link when it connects.
    void blockHeld(qsizetype bytes, qint64 timeUs);
    // What waited for an attempt was dropped: the attempt failed, or a start or stop came first.
    void heldBlocksDropped(int blocks, qint64 bytes, qint64 timeUs);
    // A server block found no device to take it.
    void blockUndelivered(qsizetype bytes, qint64 timeUs);

    void faultActed(const FaultEvent& event, qint64 timeUs);
};
