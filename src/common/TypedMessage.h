#pragma once

#include "common/Failure.h"

#include <QByteArray>
#include <QStringView>

// How the tester writes a message sent by hand.
enum class MessageForm {
    Text, // UTF-8 text with the escapes \r \n \t \xHH and \\ .
    Hex   // hexadecimal digits, two per byte, blanks anywhere between them
};

// The most a message sent by hand may hold.
inline constexpr qsizetype kMaxTypedMessageBytes = qsizetype{1024} * 1024;

// A typed message that cannot be sent as it stands; the message says what is wrong and where.
class TypedMessageError final : public Failure {
public:
    using Failure::Failure;
};

// The bytes the typed text stands for in the given form. Fails with TypedMessageError for an
// empty message, an unknown or cut-off escape, a character that is not a hexadecimal digit or a
// blank, an odd number of digits, and for more than kMaxTypedMessageBytes.
QByteArray ParseTypedMessage(QStringView typed, MessageForm form);
