#pragma once

#include <QByteArray>
#include <QString>

// Two uppercase hexadecimal digits per byte, in order, with no separators.
QString HexText(const QByteArray& block);
