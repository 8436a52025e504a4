#include "record/HexDump.h"

#include <array>
#include <cstring>

namespace {

constexpr qsizetype kBytesPerLine = 16;
// Offset and blanks (10), the digits area (49), " |", "|" and LF; the text adds one per byte.
constexpr qsizetype kLineFrame = 10 + 49 + 2 + 1 + 1;
constexpr qsizetype kFullLine = kLineFrame + kBytesPerLine;
constexpr qsizetype kTextColumn = 10 + 49 + 2;
constexpr char kDigits[] = "0123456789abcdef";

// Per byte value its two digits and its character in the text column: the dump is written by
// table look-ups, as a flood of large blocks makes it the writer's busiest work.
struct ByteTables {
    std::array<std::array<char, 2>, 256> digits{};
    std::array<char, 256> text{};
};

constexpr ByteTables makeTables() {
    ByteTables tables;
    for (int value = 0; value < 256; ++value) {
        tables.digits[value] = {kDigits[value >> 4], kDigits[value & 0x0F]};
        tables.text[value] = value >= 0x20 && value <= 0x7E ? static_cast<char>(value) : '.';
    }
    return tables;
}

constexpr ByteTables kTables = makeTables();

constexpr qsizetype digitsColumn(qsizetype index) {
    return 10 + 3 * index + (index >= 8 ? 1 : 0);
}

void putOffset(char* line, quint32 offset) {
    for (int shift = 28, at = 0; shift >= 0; shift -= 4, ++at)
        line[at] = kDigits[(offset >> shift) & 0x0F];
}

// A line of blanks with its fixed characters, as every line starts out.
std::array<char, kFullLine> blankLine() {
    std::array<char, kFullLine> line{};
    line.fill(' ');
    line[kTextColumn - 1] = '|';
    return line;
}

char* putLine(char* at, quint32 offset, const unsigned char* bytes, qsizetype count) {
    static const std::array<char, kFullLine> blank = blankLine();
    std::memcpy(at, blank.data(), kTextColumn);
    putOffset(at, offset);
    for (qsizetype index = 0; index < count; ++index) {
        std::memcpy(at + digitsColumn(index), kTables.digits[bytes[index]].data(), 2);
        at[kTextColumn + index] = kTables.text[bytes[index]];
    }
    at[kTextColumn + count] = '|';
    at[kTextColumn + count + 1] = '\n';
    return at + kLineFrame + count;
}

} // namespace

void AppendHexDump(QByteArray& out, QByteArrayView bytes) {
    const qsizetype lines = (bytes.size() + kBytesPerLine - 1) / kBytesPerLine;
    const qsizetype start = out.size();
    out.resize(start + lines * kLineFrame + bytes.size());
    char* at = out.data() + start;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype offset = 0; offset < bytes.size(); offset += kBytesPerLine)
        at = putLine(at, static_cast<quint32>(offset), data + offset,
                     std::min(kBytesPerLine, bytes.size() - offset));
}
