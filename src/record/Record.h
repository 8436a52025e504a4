#pragma once

#include "fault/FaultEvent.h"

#include <QByteArray>
#include <QString>
#include <variant>

// One thing the recorder writes down: a traffic event of the relay, or a mark of the recording
// itself, with its time in microseconds since the epoch. Records cross from the relay's thread to
// the writer thread by value; their texts and bytes are implicitly shared, never copied.
struct Record {
    struct RecordingStarted {
        QString program;
    };
    struct RecordingStopped {};
    // The first record of a file that follows another one of the same recording, and the last
    // of the file it follows.
    struct ContinuedFrom {
        QString fileName;
    };
    struct ContinuesIn {
        QString fileName;
    };
    struct ServiceStarted {
        quint16 localPort = 0;
        QString server;
        qint32 remotePort = 0;
    };
    struct ServiceStopped {};
    struct LinkAttemptStarted {
        QString server;
        qint32 remotePort = 0;
        bool lookingUp = false;
    };
    struct LinkAttemptFailed {
        QString server;
        qint32 remotePort = 0;
        int errorCode = 0;
    };
    struct ConnectionOpened {
        ConnectionInfo connection;
    };
    struct ConnectionEnded {
        ConnectionInfo connection;
        EndReason reason = EndReason::ByPeer;
        int errorCode = 0;
    };
    struct BlockPassed {
        ConnectionInfo connection;
        Direction direction = Direction::FromPeer;
        BlockOrigin origin = BlockOrigin::Relayed;
        QByteArray bytes;
    };
    struct BlockHeld {
        qint64 bytes = 0;
    };
    struct HeldBlocksDropped {
        int blocks = 0;
        qint64 bytes = 0;
    };
    struct BlockUndelivered {
        qint64 bytes = 0;
    };
    struct FaultActed {
        FaultEvent fault;
    };

    using Event = std::variant<RecordingStarted, RecordingStopped, ContinuedFrom, ContinuesIn,
                               ServiceStarted, ServiceStopped, LinkAttemptStarted,
                               LinkAttemptFailed, ConnectionOpened, ConnectionEnded, BlockPassed,
                               BlockHeld, HeldBlocksDropped, BlockUndelivered, FaultActed>;

    qint64 timeUs = 0;
    Event event;

    // What the record costs in memory while it waits for the writer.
    qint64 cost() const;
};
