#pragma once

#include "common/Failure.h"

#include <QList>
#include <QPair>
#include <QString>

// A write to the settings file that did not reach the disk.
class EIniFileException final : public Failure {
public:
    explicit EIniFileException(const QString& path);
};

// The values of an INI file as it was when this was made: the file is read once. A path that
// is not a regular file (a named pipe, a folder, a device, a dangling link) is never opened
// and reads as an empty file.
class IniSnapshot final {
public:
    explicit IniSnapshot(const QString& path);

    // The key's value, at most 2047 characters; defaultValue when the file, the section or
    // the key is missing. A key present with an empty value gives the empty text.
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    // ReadString by the integer text rule; defaultValue when the text is empty or breaks it.
    qint32 ReadInteger(const QString& section, const QString& key, qint32 defaultValue) const;

private:
    QByteArray m_bytes;
};

// An INI file on disk, read and written one value at a time. It holds no open file between its
// operations: every read reads the file afresh, and every write replaces the file atomically
// (a temporary file beside it, then a rename), leaving every other line byte for byte. Writes
// from several threads happen one after the other (SettingsWriteTurn), so none undoes another.
class TIniFile final {
public:
    explicit TIniFile(QString path);

    const QString& path() const { return m_path; }

    // IniSnapshot's reads, each of the file as it is now.
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    qint32 ReadInteger(const QString& section, const QString& key, qint32 defaultValue) const;

    // Stores the value, creating the file, the section and the key when missing. Fails with
    // EIniFileException when the file cannot be written (a file without a write permission
    // bit counts as such, whoever runs the program, and so does a path that is not a regular
    // file).
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, qint32 value);
    // Stores several values of one section in one replacement of the file: a list that belongs
    // together is never left half old, half new.
    void WriteStrings(const QString& section, const QList<QPair<QString, QString>>& values);

private:
    QString m_path;
};

// The file's bytes without any line of the key in any section of the name: a duplicate that
// readers skip goes too, since the bytes may be handed to someone who should not see the value.
// Every other line stays byte for byte.
QByteArray IniWithoutKey(const QByteArray& bytes, const QString& section, const QString& key);
