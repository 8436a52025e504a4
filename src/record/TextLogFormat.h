#pragma once

#include "record/LocalTime.h"
#include "record/Record.h"

#include <QByteArray>

// The text log: UTF-8, LF. Every record is one heading line, the local date and time to the
// microsecond, a blank and the record's text (RecordText). A block read from a peer, and a
// block typed by the user, follow with their bytes as a hex dump (AppendHexDump); a relayed
// block handed to a peer is only a heading, as its bytes were dumped when they were read.
class TextLogFormat final {
public:
    void append(QByteArray& out, const Record& record);

private:
    LocalTimeText m_time;
};
