/*
 * Turns what was typed into the bytes to send, from text with escapes or from pairs of hexadecimal
 * digits. The parser for the form throws at the first character it cannot take, and
 * ParseTypedMessage() then refuses an empty or oversized result, so a caller gets a complete
 * message or an exception.
 */
#include "common/TypedMessage.h"

#include <QString>
#include <optional>

namespace {

std::optional<int> hexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return std::nullopt;
}

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Positions are counted from 1, as a person counts the characters of the line.
QString at(qsizetype index) {
    return QStringLiteral("第 %1 个字符").arg(index + 1);
}

void checkSize(qsizetype bytes) {
    if (bytes > kMaxTypedMessageBytes)
        throw TypedMessageError(QStringLiteral("消息超过 1 MiB"));
}

// Plain characters are gathered and converted in runs, because converting one QChar at a time
// would break the surrogate pairs of characters such as emoji. Each run is flushed before an
// escape's byte, which keeps the order.
QByteArray parseText(QStringView typed) {
    QByteArray bytes;
    QString plain;
    const auto flushPlain = [&] {
        bytes += plain.toUtf8();
        plain.clear();
    };
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar c = typed.at(i);
        if (c != QLatin1Char('\\')) {
            plain += c;
            continue;
        }
        if (i + 1 == typed.size())
            throw TypedMessageError(at(i) + QStringLiteral("：末尾的 \\ 后缺少转义字符"));
        const QChar escape = typed.at(i + 1);
        std::optional<char> byte;
        if (escape == QLatin1Char('r'))
            byte = '\r';
        else if (escape == QLatin1Char('n'))
            byte = '\n';
        else if (escape == QLatin1Char('t'))
            byte = '\t';
        else if (escape == QLatin1Char('\\'))
            byte = '\\';
        else if (escape == QLatin1Char('x')) {
            // The bounds are checked for each digit, so a text cut off after "\x4" leaves low
            // empty and is refused below.
            const std::optional<int> high =
                i + 2 < typed.size() ? hexDigitValue(typed.at(i + 2)) : std::nullopt;
            const std::optional<int> low =
                i + 3 < typed.size() ? hexDigitValue(typed.at(i + 3)) : std::nullopt;
            if (!high || !low)
                throw TypedMessageError(at(i) + QStringLiteral("：\\x 后需要两位十六进制数字"));
            // "\x41" gives 4 * 16 + 1 = 65. The byte goes straight to the result, so "\xFF" sends
            // one byte and not the UTF-8 form of a character.
            byte = static_cast<char>(*high * 16 + *low);
            // Moves to the first digit; the step below reaches the second, and the loop's own step
            // passes it.
            i += 2;
        }
        if (!byte)
            throw TypedMessageError(at(i) + QStringLiteral("：未知的转义 \\") + escape);
        ++i;
        flushPlain();
        bytes += *byte;
        // Stops an oversized message at an escape; plain text after the last one is measured by
        // ParseTypedMessage().
        checkSize(bytes.size());
    }
    flushPlain();
    return bytes;
}

QByteArray parseHex(QStringView typed) {
    QByteArray bytes;
    bytes.reserve(typed.size() / 2);
    // The first digit of a pair waits here, and blanks do not clear it: "4 1" gives the same byte
    // as "41".
    std::optional<int> high;
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar c = typed.at(i);
        if (isBlank(c))
            continue;
        const std::optional<int> digit = hexDigitValue(c);
        if (!digit)
            throw TypedMessageError(at(i) + QStringLiteral("：“") + c +
                                    QStringLiteral("” 不是十六进制数字"));
        if (!high) {
            high = digit;
            continue;
        }
        bytes += static_cast<char>(*high * 16 + *digit);
        high.reset();
    }
    if (high)
        throw TypedMessageError(QStringLiteral("十六进制数字的个数是奇数"));
    return bytes;
}

} // namespace

QByteArray ParseTypedMessage(QStringView typed, MessageForm form) {
    QByteArray bytes = form == MessageForm::Text ? parseText(typed) : parseHex(typed);
    if (bytes.isEmpty())
        throw TypedMessageError(QStringLiteral("消息为空"));
    checkSize(bytes.size());
    return bytes;
}
