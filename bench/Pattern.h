#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A deterministic byte stream that the sending peer and the checking peer both derive from a
// seed, so that any number of bytes can be checked as they arrive with one period in memory.
class Pattern {
public:
    // A prime period never lines up with chunk or buffer sizes, so a shifted, dropped or
    // repeated chunk cannot match by accident.
    static constexpr std::size_t kPeriod = 1'000'003;

    explicit Pattern(std::uint32_t seed);
    // One byte over and over, such as a flood of line breaks.
    static Pattern repeating(char byte);

    // The stream from offset on; kPeriod bytes from here are contiguous.
    const char* at(std::uint64_t offset) const { return m_bytes.data() + offset % kPeriod; }
    // Whether data is exactly the stream's bytes from offset on.
    bool matches(std::uint64_t offset, const char* data, std::size_t size) const;

private:
    Pattern() = default;

    std::vector<char> m_bytes; // two periods back to back
};
