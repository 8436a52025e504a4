#include "common/BlockText.h"

#include <algorithm>
#include <cstring>

namespace {

// Hits this close together make the search dense: the stretch after such a hit is counted byte
// by byte, since a search call per hit would cost more than the rest of the relay under a flood
// of line breaks. Sparse hits, as in most traffic, keep the fast search.
constexpr qsizetype kDenseGap = 8;
constexpr qsizetype kDenseStretch = 256;

qsizetype occurrences(const char* begin, const char* end, char byte) {
    qsizetype count = 0;
    qsizetype previousHit = -kDenseGap;
    for (const char* at = begin; at < end;) {
        const auto* hit = static_cast<const char*>(std::memchr(at, byte, end - at));
        if (!hit)
            break;
        ++count;
        at = hit + 1;
        if (hit - begin - previousHit < kDenseGap) {
            const char* const stop = at + std::min<qsizetype>(kDenseStretch, end - at);
            for (; at < stop; ++at)
                count += *at == byte ? 1 : 0;
        }
        previousHit = hit - begin;
    }
    return count;
}

} // namespace

QByteArrayView BlockTextBytes(const QByteArray& block) {
    const qsizetype zero = block.indexOf('\0');
    return zero < 0 ? QByteArrayView(block) : QByteArrayView(block).first(zero);
}

QString BlockText(const QByteArray& block) {
    return QString::fromUtf8(BlockTextBytes(block));
}

qsizetype BlockLineCount(const QByteArray& block) {
    return ShownLineCount(BlockTextBytes(block));
}

// A lone carriage return is rare in traffic, and is looked for one at a time.
qsizetype ShownLineCount(QByteArrayView shown) {
    const char* const begin = shown.data();
    const char* const end = begin + shown.size();
    qsizetype lines = 1 + occurrences(begin, end, '\n');
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\r', end - at)));
         ++at) {
        if (at + 1 == end || at[1] != '\n')
            ++lines;
    }
    return lines;
}
