#include "common/BlockText.h"

#include <bit>
#include <cstring>

namespace {

// How often the byte occurs, eight bytes at a time: a flood of line breaks passes here at full
// speed, where a search call per line break would cost more than the rest of the relay.
qsizetype occurrences(const char* begin, const char* end, char byte) {
    constexpr quint64 kOnes = 0x0101010101010101;
    constexpr quint64 kLowBits = 0x7f7f7f7f7f7f7f7f;
    const quint64 pattern = kOnes * static_cast<unsigned char>(byte);
    qsizetype count = 0;
    const char* at = begin;
    for (; end - at >= 8; at += 8) {
        quint64 word = 0;
        std::memcpy(&word, at, sizeof word);
        // The bytes equal to the one sought become zero: theirs are the only high bits that
        // stay clear in nonZero.
        const quint64 differing = word ^ pattern;
        const quint64 nonZero = ((differing & kLowBits) + kLowBits) | differing;
        count += std::popcount(~nonZero & ~kLowBits);
    }
    for (; at < end; ++at)
        count += *at == byte ? 1 : 0;
    return count;
}

} // namespace

QString BlockText(const QByteArray& block) {
    const qsizetype zero = block.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? block : block.first(zero));
}

// A lone carriage return is rare in traffic, and is looked for one at a time.
qsizetype BlockLineCount(const QByteArray& block) {
    const char* const begin = block.constData();
    const auto* zero = static_cast<const char*>(std::memchr(begin, 0, block.size()));
    const char* const end = zero ? zero : begin + block.size();
    qsizetype lines = 1 + occurrences(begin, end, '\n');
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\r', end - at)));
         ++at) {
        if (at + 1 == end || at[1] != '\n')
            ++lines;
    }
    return lines;
}
