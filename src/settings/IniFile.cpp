#include "settings/IniFile.h"

#include "common/RegularFile.h"
#include "settings/IntegerText.h"
#include "settings/SettingsWriteTurn.h"

#include <QFileInfo>
#include <QSaveFile>
#include <optional>
#include <utility>

namespace {

// The classic profile functions hand back values through a 2048-byte buffer, terminator
// included; callers written against them never see more.
constexpr qsizetype kMaxValueLength = 2047;

// Offsets of one line in the file's bytes. The content stops before the line break, so a
// rewritten line can keep the break it had, CR LF or LF.
struct Line {
    qsizetype begin = 0;
    qsizetype contentEnd = 0;
    qsizetype end = 0;
};

enum class LineKind { Other, Section, Entry };

// A line taken apart; names and value are trimmed and still point into the file's bytes.
struct ParsedLine {
    LineKind kind = LineKind::Other;
    QByteArrayView name;
    QByteArrayView value;
};

// Where a key stands, as far as the first section of the wanted name goes.
struct KeyPlace {
    bool sectionFound = false;
    std::optional<Line> entry;
    ParsedLine entryParts;
    // The section's last key line, or its header when it has none: a new key goes after it.
    Line lastEntry;
};

Line lineAt(const QByteArray& bytes, qsizetype begin) {
    const qsizetype newline = bytes.indexOf('\n', begin);
    if (newline < 0)
        return {begin, bytes.size(), bytes.size()};
    const bool crlf = newline > begin && bytes.at(newline - 1) == '\r';
    return {begin, crlf ? newline - 1 : newline, newline + 1};
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView trimBlanks(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

ParsedLine parseLine(QByteArrayView content) {
    const QByteArrayView text = trimBlanks(content);
    if (text.startsWith('[')) {
        // A header without its closing bracket still opens a section; being lenient here
        // keeps a hand-edited file from losing the keys below a typo.
        const QByteArrayView inside = text.sliced(1);
        const qsizetype close = inside.indexOf(']');
        return {LineKind::Section, trimBlanks(close < 0 ? inside : inside.first(close)), {}};
    }
    if (text.startsWith(';'))
        return {};
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return {};
    return {LineKind::Entry, trimBlanks(text.first(equals)), trimBlanks(text.sliced(equals + 1))};
}

bool sameName(QByteArrayView name, const QString& wanted) {
    return QString::fromUtf8(name).compare(wanted, Qt::CaseInsensitive) == 0;
}

// Only the first section of a name counts, and only its first line of a key, as with the
// classic profile functions; later duplicates are left alone by reads and writes alike.
KeyPlace findKey(const QByteArray& bytes, const QString& section, const QString& key) {
    KeyPlace place;
    for (qsizetype begin = 0; begin < bytes.size();) {
        const Line line = lineAt(bytes, begin);
        begin = line.end;
        const ParsedLine parts =
            parseLine(QByteArrayView(bytes).sliced(line.begin, line.contentEnd - line.begin));
        if (parts.kind == LineKind::Section) {
            if (place.sectionFound)
                break;
            if (sameName(parts.name, section)) {
                place.sectionFound = true;
                place.lastEntry = line;
            }
        } else if (parts.kind == LineKind::Entry && place.sectionFound) {
            place.lastEntry = line;
            if (!place.entry && sameName(parts.name, key)) {
                place.entry = line;
                place.entryParts = parts;
            }
        }
    }
    return place;
}

QByteArrayView unquoted(QByteArrayView value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.sliced(1, value.size() - 2);
    return value;
}

QString cappedValue(QByteArrayView value) {
    QString text = QString::fromUtf8(unquoted(value));
    if (text.size() > kMaxValueLength) {
        text.truncate(kMaxValueLength);
        // Half a surrogate pair would turn into a replacement character on the way out.
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

// The file's bytes before a write, empty when there is no file yet. A file that must not be
// written stops the write here, before anything touches the disk: QSaveFile run by root would
// replace a file without write permission, so the mode bits decide, not only access().
QByteArray currentContent(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    const QFileDevice::Permissions writeBits =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (!info.isFile() || !info.isWritable() || !(info.permissions() & writeBits))
        throw EIniFileException(path);
    std::optional<QByteArray> bytes = ReadRegularFile(path);
    if (!bytes)
        throw EIniFileException(path);
    return *std::move(bytes);
}

QByteArray withValue(QByteArray bytes, const QString& section, const QString& key,
                     const QByteArray& value) {
    const KeyPlace place = findKey(bytes, section, key);
    if (place.entry) {
        // The key keeps the spelling it has in the file; only the value changes.
        const QByteArray line = place.entryParts.name.toByteArray() + '=' + value;
        bytes.replace(place.entry->begin, place.entry->contentEnd - place.entry->begin, line);
        return bytes;
    }
    const QByteArray line = key.toUtf8() + '=' + value + '\n';
    if (place.sectionFound) {
        const qsizetype at = place.lastEntry.end;
        const bool hasBreak = at > 0 && bytes.at(at - 1) == '\n';
        bytes.insert(at, hasBreak ? line : '\n' + line);
        return bytes;
    }
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        bytes += '\n';
    bytes += '[' + section.toUtf8() + "]\n" + line;
    return bytes;
}

// A line break inside a value would end the key's line and turn the rest into a line of its
// own, so breaks are dropped rather than stored.
QString oneLine(QString value) {
    value.remove(QLatin1Char('\r'));
    value.remove(QLatin1Char('\n'));
    return value;
}

} // namespace

EIniFileException::EIniFileException(const QString& path)
    : Failure(QStringLiteral("Unable to write to %1").arg(path)) {}

IniSnapshot::IniSnapshot(const QString& path)
    : m_bytes(ReadRegularFile(path).value_or(QByteArray())) {}

QString IniSnapshot::ReadString(const QString& section, const QString& key,
                                const QString& defaultValue) const {
    const KeyPlace place = findKey(m_bytes, section, key);
    if (!place.entry)
        return defaultValue;
    return cappedValue(place.entryParts.value);
}

qint32 IniSnapshot::ReadInteger(const QString& section, const QString& key,
                                qint32 defaultValue) const {
    return ParseIntegerText(ReadString(section, key, QString())).value_or(defaultValue);
}

TIniFile::TIniFile(QString path) : m_path(std::move(path)) {}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    return IniSnapshot(m_path).ReadString(section, key, defaultValue);
}

qint32 TIniFile::ReadInteger(const QString& section, const QString& key,
                             qint32 defaultValue) const {
    return IniSnapshot(m_path).ReadInteger(section, key, defaultValue);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    WriteStrings(section, {{key, value}});
}

void TIniFile::WriteStrings(const QString& section, const QList<QPair<QString, QString>>& values) {
    const SettingsWriteTurn turn;
    QByteArray bytes = currentContent(m_path);
    for (const auto& [key, value] : values)
        bytes = withValue(std::move(bytes), section, key, oneLine(value).toUtf8());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EIniFileException(m_path);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, qint32 value) {
    WriteString(section, key, IntToStr(value));
}

QByteArray IniWithoutKey(const QByteArray& bytes, const QString& section, const QString& key) {
    QByteArray kept;
    bool inSection = false;
    for (qsizetype begin = 0; begin < bytes.size();) {
        const Line line = lineAt(bytes, begin);
        begin = line.end;
        const QByteArrayView whole =
            QByteArrayView(bytes).sliced(line.begin, line.end - line.begin);
        const ParsedLine parts = parseLine(whole.first(line.contentEnd - line.begin));
        if (parts.kind == LineKind::Section)
            inSection = sameName(parts.name, section);
        if (!(inSection && parts.kind == LineKind::Entry && sameName(parts.name, key)))
            kept += whole;
    }
    return kept;
}
