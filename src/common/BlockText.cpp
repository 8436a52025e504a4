#include "common/BlockText.h"

QString BlockText(const QByteArray& block) {
    const qsizetype zero = block.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? block : block.first(zero));
}
