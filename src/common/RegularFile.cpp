/*
 * Opens first and then asks fstat about the descriptor, not the path, so the type that is checked
 * and the bytes that are read belong to the same file even if the path is replaced meanwhile.
 */
#include "common/RegularFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<QByteArray> ReadRegularFile(const QString& path) {
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return std::nullopt;
    struct stat status {};
    std::optional<QByteArray> bytes;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.emplace();
        char chunk[64 * 1024];
        ssize_t got = 0;
        while ((got = ::read(descriptor, chunk, sizeof chunk)) > 0)
            bytes->append(chunk, got);
        // A read that fails partway gives nothing rather than the bytes gathered so far.
        if (got < 0)
            bytes.reset();
    }
    ::close(descriptor);
    return bytes;
}
