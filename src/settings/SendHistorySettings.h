#pragma once

#include "common/SendHistory.h"

#include <QList>
#include <QString>

// The [SendHistory] section: Count, then Message1 and Form1 ("text" or "hex"), Message2 and
// Form2, ..., newest first. Read at start; a missing or unusable section gives no entries.
QList<TypedEntry> ReadSendHistory(const QString& path);

// Replaces the section's entries in one write. A failing write throws EIniFileException.
void WriteSendHistory(const QString& path, const QList<TypedEntry>& entries);
