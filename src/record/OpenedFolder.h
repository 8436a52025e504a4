#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/stat.h>
#include <vector>

// A folder opened once, whose entries are looked at, opened and removed by name relative to it.
// The folder may be shared: an entry is never reached through a link, and opening one never
// waits, as a plain open of a named pipe would until a writer came. Without a folder (it could
// not be opened) it has no entries.
class OpenedFolder final {
    Q_DISABLE_COPY_MOVE(OpenedFolder)

public:
    explicit OpenedFolder(const QString& path);
    ~OpenedFolder();

    bool isOpen() const { return m_descriptor >= 0; }

    // The names of its entries, "." and ".." left out, in the system's encoding.
    std::vector<QByteArray> entryNames() const;
    // The entry's own status, a link's rather than its target's.
    std::optional<struct stat> entryStatus(const QByteArray& name) const;
    // A descriptor for reading the entry, or -1; fails on a link and never waits.
    int openEntry(const QByteArray& name) const;
    // Removes the name (a link itself, never its target).
    bool removeEntry(const QByteArray& name) const;

private:
    int m_descriptor = -1;
};
