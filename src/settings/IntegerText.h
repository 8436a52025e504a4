#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The integer text rule for ports and the hex option: leading blanks (the space character
// only), one optional sign, then "$", "x", "X", "0x" or "0X" and hexadecimal digits (at most 32
// significant bits, two's complement when the top bit is set) or decimal digits (never octal,
// within the signed 32-bit range), and nothing after the number.
std::optional<qint32> ParseIntegerText(QStringView text);

// ParseIntegerText, failing with ConversionError ("'%s' is not a valid integer value").
qint32 StrToInt(const QString& text);

// Plain decimal: "-" for a negative number, no plus sign, no leading zeros.
QString IntToStr(qint32 value);
