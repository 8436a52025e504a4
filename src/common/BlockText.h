#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// How a block's bytes become a pane line.
enum class BlockForm { Text, Hex };

// A block's bytes as the panes show them: UTF-8, invalid sequences as U+FFFD, and nothing from
// the first zero byte on (the hex line and the forwarded block still carry every byte).
QString BlockText(const QByteArray& block);

// The bytes of the block that its text shows: those before the first zero byte. The text has
// at most one character for each of them.
QByteArrayView BlockTextBytes(const QByteArray& block);

// The lines the block's text makes in a pane: one more than its line breaks (LF, CR LF or a
// lone CR) before the first zero byte.
qsizetype BlockLineCount(const QByteArray& block);
// The same for bytes already cut to what the text shows (BlockTextBytes), so that a caller
// that has them does not look for the zero byte again.
qsizetype ShownLineCount(QByteArrayView shown);
