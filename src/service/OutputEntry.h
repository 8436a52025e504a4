#pragma once

#include "common/BlockText.h"
#include "relay/RelayOutput.h"

#include <QByteArray>
#include <QString>
#include <optional>

// One call of the relay's output, or one message of the service's own, as it waits to be
// written: the relay's thread only takes the time and keeps the values; turning them into text
// is the writer's work.
struct OutputEntry {
    // Microseconds since the epoch (NowMicroseconds) when it was made.
    qint64 timeUs = 0;
    // None for a message of the service's own.
    std::optional<Pane> pane;
    // The line, or the prefix of a block.
    QString text;
    QByteArray block;
    // Set for a block.
    std::optional<BlockForm> form;
};
