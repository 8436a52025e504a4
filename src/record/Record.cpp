#include "record/Record.h"

namespace {

// The bookkeeping of a record beside its bytes: the variant, the texts and the queue's node.
constexpr qint64 kRecordOverhead = 256;

} // namespace

qint64 Record::cost() const {
    if (const auto* block = std::get_if<BlockPassed>(&event))
        return kRecordOverhead + block->bytes.size();
    return kRecordOverhead;
}
