/*
 * Escapes one line in a single pass over its UTF-16 units. Units that need no escape are gathered
 * into stretches and converted together, and each other unit is replaced on its own between them.
 * None of the escaped units is a surrogate, so a stretch never cuts a pair in two.
 */
#include "service/TerminalSafeText.h"

#include <array>
#include <cstdio>

namespace {

bool needsEscape(char16_t c) {
    if (c >= 0x20 && c < 0x7f)
        return c == u'\\';
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

void appendEscape(QByteArray& out, char16_t c) {
    if (c == u'\\') {
        out += "\\\\";
        return;
    }
    // The longest form, a backslash, u and four hex digits, takes seven bytes with its ending
    // zero.
    std::array<char, 8> escape{};
    if (c < 0x80)
        std::snprintf(escape.data(), escape.size(), "\\x%02x", static_cast<unsigned>(c));
    else
        std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c));
    out += escape.data();
}

} // namespace

// Safe stretches go out whole, so plain text costs one conversion per line.
void AppendTerminalSafe(QByteArray& out, QStringView line) {
    qsizetype safeFrom = 0;
    for (qsizetype index = 0; index < line.size(); ++index) {
        const char16_t c = line[index].unicode();
        if (!needsEscape(c))
            continue;
        out += line.sliced(safeFrom, index - safeFrom).toUtf8();
        appendEscape(out, c);
        safeFrom = index + 1;
    }
    // What follows the last escape, or the whole line when there was none.
    out += line.sliced(safeFrom).toUtf8();
}
