#include "settings/IntegerText.h"

#include "common/Failure.h"

namespace {

// Only ASCII digits count: QChar::digitValue would also accept full-width and other scripts'
// digits, which no hand-edited settings file is meant to contain.
int digitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    int value = base;
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (u >= u'a' && u <= u'f')
        value = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        value = u - u'A' + 10;
    return value < base ? value : -1;
}

// Takes the prefix off and tells whether the digits are hexadecimal. "0x" is tried before the
// decimal reading so that "0x1F" is not "0" with junk after it.
bool takeHexPrefix(QStringView& text) {
    if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X')) {
        text = text.mid(1);
        return true;
    }
    if (text.startsWith(u"0x") || text.startsWith(u"0X")) {
        text = text.mid(2);
        return true;
    }
    return false;
}

} // namespace

std::optional<qint32> ParseIntegerText(QStringView text) {
    while (text.startsWith(u' '))
        text = text.mid(1);
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    const bool hex = takeHexPrefix(text);
    if (text.isEmpty())
        return std::nullopt;

    const int base = hex ? 16 : 10;
    // The limits are checked after every digit, so the magnitude never outgrows 64 bits however
    // long the text is; the decimal limit is one past the maximum to let "-2147483648" through.
    const quint64 limit = hex ? 0xFFFFFFFFu : 2147483648u;
    quint64 magnitude = 0;
    for (const QChar c : text) {
        const int digit = digitValue(c, base);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * static_cast<quint64>(base) + static_cast<quint64>(digit);
        if (magnitude > limit)
            return std::nullopt;
    }

    if (!hex && !negative && magnitude == limit)
        return std::nullopt;
    // Unsigned arithmetic wraps, so the two's complement reading of hexadecimal numbers and the
    // negation of the most negative value come out right without overflow.
    quint32 bits = static_cast<quint32>(magnitude);
    if (negative)
        bits = 0u - bits;
    return static_cast<qint32>(bits);
}

qint32 StrToInt(const QString& text) {
    const std::optional<qint32> value = ParseIntegerText(text);
    if (!value)
        throw ConversionError(text);
    return *value;
}

QString IntToStr(qint32 value) {
    return QString::number(value);
}
