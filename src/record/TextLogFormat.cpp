/*
 * Appends each record to the caller's buffer as a heading line, with a hex dump only where the
 * bytes have not been shown before.
 */
#include "record/TextLogFormat.h"

#include "record/HexDump.h"
#include "record/RecordText.h"

void TextLogFormat::append(QByteArray& out, const Record& record) {
    m_time.append(out, record.timeUs);
    out += ' ';
    out += RecordText(record.event).toUtf8();
    out += '\n';
    if (const auto* block = std::get_if<Record::BlockPassed>(&record.event)) {
        if (block->direction == Direction::FromPeer || block->origin == BlockOrigin::Typed)
            AppendHexDump(out, block->bytes);
    }
}
