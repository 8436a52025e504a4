#pragma once

#include <QStringList>

// Pane lines with the time suffix of each line removed (lines without one stay whole).
QStringList WithoutTime(const QStringList& lines);
