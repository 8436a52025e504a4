#include "record/OpenedFolder.h"

#include <QFile>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// The path itself is followed, as the recorder follows it to write: a records folder that is a
// link to another disk is a folder like any other.
OpenedFolder::OpenedFolder(const QString& path)
    : m_descriptor(::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)) {}

OpenedFolder::~OpenedFolder() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

std::vector<QByteArray> OpenedFolder::entryNames() const {
    std::vector<QByteArray> names;
    if (m_descriptor < 0)
        return names;
    // The listing takes a descriptor of its own and closes it; the folder's stays for the rest.
    const int listed = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
    if (listed < 0)
        return names;
    DIR* const listing = ::fdopendir(listed);
    if (listing == nullptr) {
        ::close(listed);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

std::optional<struct stat> OpenedFolder::entryStatus(const QByteArray& name) const {
    struct stat status {};
    if (m_descriptor < 0 ||
        ::fstatat(m_descriptor, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status;
}

int OpenedFolder::openEntry(const QByteArray& name) const {
    if (m_descriptor < 0)
        return -1;
    return ::openat(m_descriptor, name.constData(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool OpenedFolder::removeEntry(const QByteArray& name) const {
    return m_descriptor >= 0 && ::unlinkat(m_descriptor, name.constData(), 0) == 0;
}
