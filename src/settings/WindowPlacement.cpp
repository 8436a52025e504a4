/*
 * Stores a window's rectangle as four integers and gives it back only when all of them are usable
 * together. Reading works on one snapshot, and a single bad value discards the whole rectangle, so
 * a stored position is never paired with a made-up size.
 */
#include "settings/WindowPlacement.h"

#include "settings/IniFile.h"
#include "settings/IntegerText.h"

#include <array>

namespace {

const QString& sectionName() {
    static const QString name = QStringLiteral("ConnectionsWindow");
    return name;
}

constexpr int kMinWidth = 200;
constexpr int kMinHeight = 150;
// Far beyond any screen, well inside what a window system takes.
constexpr int kMaxExtent = 16000;

} // namespace

std::optional<QRect> ReadConnectionsWindowGeometry(const QString& path) {
    const IniSnapshot ini(path);
    const std::array<QString, 4> keys{QStringLiteral("Left"), QStringLiteral("Top"),
                                      QStringLiteral("Width"), QStringLiteral("Height")};
    std::array<qint32, 4> values{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // ReadInteger would hide a missing key behind its default, and 0 is a valid position;
        // parsing the text here keeps the two apart.
        const std::optional<qint32> value =
            ParseIntegerText(ini.ReadString(sectionName(), keys.at(i), QString()));
        // Negative positions are allowed, as on a screen left of the main one: Left=-1920 passes.
        if (!value || *value < -kMaxExtent || *value > kMaxExtent)
            return std::nullopt;
        values.at(i) = *value;
    }
    // The indexes follow the order of keys: 200 by 150 is accepted, 199 by 150 is not.
    if (values[2] < kMinWidth || values[3] < kMinHeight)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

void WriteConnectionsWindowGeometry(const QString& path, const QRect& geometry) {
    TIniFile(path).WriteStrings(sectionName(),
                                {{QStringLiteral("Left"), IntToStr(geometry.x())},
                                 {QStringLiteral("Top"), IntToStr(geometry.y())},
                                 {QStringLiteral("Width"), IntToStr(geometry.width())},
                                 {QStringLiteral("Height"), IntToStr(geometry.height())}});
}
