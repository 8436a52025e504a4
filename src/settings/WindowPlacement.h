#pragma once

#include <QRect>
#include <QString>
#include <optional>

// The connections window's place and size (the area inside its frame) in the
// [ConnectionsWindow] section: Left, Top, Width and Height. Nothing when a key is missing or
// unusable, or the size is smaller than the window can be used at.
std::optional<QRect> ReadConnectionsWindowGeometry(const QString& path);

// Writes the four keys in one write. A failing write throws EIniFileException.
void WriteConnectionsWindowGeometry(const QString& path, const QRect& geometry);
