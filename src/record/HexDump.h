#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Appends the bytes in the layout of `hexdump -C -v`: per 16 bytes one line with the offset
// from 0 in 8 hexadecimal digits, two blanks, the bytes as two lower-case digits each in two
// groups of eight, and the bytes as text between bars, "." for every byte that is not
// printable ASCII. Every line ends with LF; no bytes give no line, and no closing length line
// follows (the record's heading gives the length).
void AppendHexDump(QByteArray& out, QByteArrayView bytes);
