#include "record/HexDump.h"

namespace {

constexpr qsizetype kBytesPerLine = 16;
// Offset and blanks (10), the digits area (49), " |", "|" and LF; the text adds one per byte.
constexpr qsizetype kLineFrame = 10 + 49 + 2 + 1 + 1;
constexpr char kDigits[] = "0123456789abcdef";

char* putHexByte(char* at, unsigned char byte) {
    at[0] = kDigits[byte >> 4];
    at[1] = kDigits[byte & 0x0F];
    return at + 2;
}

char* putLine(char* at, quint32 offset, const unsigned char* bytes, qsizetype count) {
    for (int shift = 28; shift >= 0; shift -= 4)
        *at++ = kDigits[(offset >> shift) & 0x0F];
    *at++ = ' ';
    *at++ = ' ';
    for (qsizetype index = 0; index < kBytesPerLine; ++index) {
        if (index < count) {
            at = putHexByte(at, bytes[index]);
        } else {
            *at++ = ' ';
            *at++ = ' ';
        }
        *at++ = ' ';
        if (index == 7)
            *at++ = ' ';
    }
    *at++ = ' ';
    *at++ = '|';
    for (qsizetype index = 0; index < count; ++index) {
        const unsigned char byte = bytes[index];
        *at++ = byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
    }
    *at++ = '|';
    *at++ = '\n';
    return at;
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
