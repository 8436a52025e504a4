#include "record/RecordFile.h"

#include "record/RecordFailure.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The records hold whatever the devices and the server sent: readable by their user only.
constexpr mode_t kFileMode = 0600;
// Written bytes are handed to the disk in steps of this size, without waiting for them, so
// that the disk works while the next records are formatted and the periodic sync has little
// left to wait for.
constexpr qint64 kWritebackStep = qint64{4} * 1024 * 1024;

} // namespace

std::unique_ptr<RecordFile> RecordFile::createNew(const QString& path) {
    const QByteArray nativePath = QFile::encodeName(path);
    const int descriptor =
        ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (descriptor < 0) {
        if (errno == EEXIST)
            return nullptr;
        throw RecordFailure(RecordFailure::Step::CreateFile, path, errno);
    }
    // Another copy prunes only files it can lock; this one never blocks, the file being new.
    ::flock(descriptor, LOCK_EX | LOCK_NB);
    return std::unique_ptr<RecordFile>(new RecordFile(descriptor, path));
}

RecordFile::RecordFile(int descriptor, QString path)
    : m_descriptor(descriptor), m_path(std::move(path)) {}

RecordFile::~RecordFile() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QString RecordFile::fileName() const {
    return m_path.section(QLatin1Char('/'), -1);
}

void RecordFile::append(QByteArrayView bytes) {
    m_buffer.append(bytes);
}

void RecordFile::writeOut() {
    qsizetype done = 0;
    while (done < m_buffer.size()) {
        const ssize_t written = ::write(m_descriptor, m_buffer.constData() + done,
                                        static_cast<size_t>(m_buffer.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            throw RecordFailure(RecordFailure::Step::WriteFile, m_path, error);
        }
        done += written;
    }
    m_written += done;
    m_unsynced = m_unsynced || done > 0;
    startWriteback();
    // Keeps the buffer's capacity for the next records.
    m_buffer.resize(0);
}

void RecordFile::startWriteback() {
    if (m_written - m_handedToDisk < kWritebackStep)
        return;
    // Only a head start for the periodic sync: a file system that cannot start writeback
    // early leaves it all to that sync.
    if (::sync_file_range(m_descriptor, m_handedToDisk, m_written - m_handedToDisk,
                          SYNC_FILE_RANGE_WRITE) != 0 &&
        errno != EINVAL && errno != ENOSYS)
        throw RecordFailure(RecordFailure::Step::WriteFile, m_path, errno);
    m_handedToDisk = m_written;
}

void RecordFile::sync() {
    writeOut();
    if (m_unsynced && ::fdatasync(m_descriptor) != 0)
        throw RecordFailure(RecordFailure::Step::WriteFile, m_path, errno);
    m_unsynced = false;
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0)
        throw RecordFailure(RecordFailure::Step::WriteFile, m_path, errno);
    if (status.st_nlink == 0)
        throw RecordFailure(RecordFailure::Step::FileRemoved, m_path, 0);
}

void RecordFile::close() {
    sync();
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    if (::close(descriptor) != 0)
        throw RecordFailure(RecordFailure::Step::WriteFile, m_path, errno);
}
