/*
 * Strips the trailing time from lines, so tests can compare text that would otherwise differ
 * between runs.
 */
#include "WithoutTime.h"

#include <QRegularExpression>

QStringList WithoutTime(const QStringList& lines) {
    // Anchored at the end: " 03-14 09:26:53" goes there but stays in mid-line.
    static const QRegularExpression time(QStringLiteral(" \\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    QStringList stripped;
    for (QString line : lines)
        stripped.append(line.remove(time));
    return stripped;
}
