/*
 * Fills one period with pseudo-random or constant bytes and stores it twice, so that comparisons
 * can run straight across the period's end.
 */
#include "Pattern.h"

#include <algorithm>
#include <cstring>

Pattern::Pattern(std::uint32_t seed) : m_bytes(2 * kPeriod) {
    // xorshift never leaves a state of 0, so the lowest bit is forced on; seeds 6 and 7 thus give
    // the same stream.
    std::uint32_t state = seed | 1U;
    for (std::size_t i = 0; i < kPeriod; ++i) {
        // xorshift32: cheap, and every byte value occurs.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        m_bytes[i] = static_cast<char>(state >> 24);
    }
    std::copy_n(m_bytes.begin(), kPeriod, m_bytes.begin() + kPeriod);
}

Pattern Pattern::repeating(char byte) {
    Pattern pattern;
    pattern.m_bytes.assign(2 * kPeriod, byte);
    return pattern;
}

bool Pattern::matches(std::uint64_t offset, const char* data, std::size_t size) const {
    while (size > 0) {
        // at() promises only kPeriod contiguous bytes, so longer data is compared in pieces.
        const std::size_t piece = std::min(size, kPeriod);
        if (std::memcmp(at(offset), data, piece) != 0)
            return false;
        offset += piece;
        data += piece;
        size -= piece;
    }
    return true;
}
