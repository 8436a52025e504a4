/*
 * toHex() gives lowercase digits, so they are raised afterwards.
 */
#include "common/HexText.h"

QString HexText(const QByteArray& block) {
    return QString::fromLatin1(block.toHex().toUpper());
}
