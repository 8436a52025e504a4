#pragma once

#include "record/Record.h"

#include <QString>

// A record as one line of text without its time, the same in the text log's heading and in the
// capture's comments: "from device #3 10.0.0.7:50412 -> 10.0.0.1:23460, 12 bytes",
// "device #3 10.0.0.7:50412 -> 10.0.0.1:23460 reset, error 10054", "service stopped", ...
// A connection is named by its leg and id, and its ends are written initiator first; a block's
// ends are written sender first.
QString RecordText(const Record::Event& event);

// "device #3" or "server #2".
QString ConnectionName(const ConnectionInfo& connection);
