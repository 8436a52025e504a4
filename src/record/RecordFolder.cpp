#include "record/RecordFolder.h"

#include "record/LocalTime.h"
#include "record/OpenedFolder.h"
#include "record/RecordFailure.h"
#include "record/RecordFile.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Far more names than one second could ever need; beyond it something else is wrong.
constexpr int kMaxSequence = 100000;

struct OwnFile {
    QByteArray name;
    qint64 bytes = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

struct OwnPair {
    QString stamp;
    int sequence = 0;
    std::vector<OwnFile> files;

    bool operator<(const OwnPair& other) const {
        return std::tie(stamp, sequence) < std::tie(other.stamp, other.sequence);
    }
};

// Only this user's regular files count as the recorder's: another user's copy of the same name
// keeps its own files (the folder may be shared like /tmp, and an administrator's copy could
// delete anything in it), and a named pipe, a link or a folder is nothing the recorder made.
bool isOwnRegularFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

// Whether no other process has the file open for writing: the recorder locks what it writes.
// The lock taken here stays until the descriptor is closed, after the file is deleted. The
// name may have been given to something else since it was counted: then it is not the file.
int lockIfUnused(const OpenedFolder& folder, const OwnFile& file) {
    const int descriptor = folder.openEntry(file.name);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !isOwnRegularFile(status) ||
        status.st_dev != file.device || status.st_ino != file.inode ||
        ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Deletes the pair when none of its files is in use; the bytes that are gone.
qint64 deleteUnused(const OpenedFolder& folder, const OwnPair& pair) {
    std::vector<int> locks;
    for (const OwnFile& file : pair.files) {
        const int lock = lockIfUnused(folder, file);
        if (lock < 0)
            break;
        locks.push_back(lock);
    }
    qint64 deleted = 0;
    if (locks.size() == pair.files.size()) {
        for (const OwnFile& file : pair.files) {
            if (folder.removeEntry(file.name))
                deleted += file.bytes;
        }
    }
    for (int lock : locks)
        ::close(lock);
    return deleted;
}

// Creates every missing folder of the path; the system's reason when one cannot be made.
int makeFolders(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    for (qsizetype slash = native.indexOf('/', 1);; slash = native.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? native : native.first(slash);
        if (::mkdir(prefix.constData(), 0777) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            return 0;
    }
}

} // namespace

RecordFolder::RecordFolder(QString path, QString baseName)
    : m_path(std::move(path)), m_baseName(std::move(baseName)),
      m_ownName(QStringLiteral("^") + QRegularExpression::escape(m_baseName) +
                QStringLiteral("-(\\d{8}-\\d{6})(?:-(\\d+))?\\.(?:log|pcapng)$")) {}

void RecordFolder::prepare() const {
    const QByteArray native = QFile::encodeName(m_path);
    if (const int error = makeFolders(m_path); error != 0 && error != ENOTDIR)
        throw RecordFailure(RecordFailure::Step::UseFolder, m_path, error);
    struct stat status {};
    if (::stat(native.constData(), &status) != 0)
        throw RecordFailure(RecordFailure::Step::UseFolder, m_path, errno);
    if (!S_ISDIR(status.st_mode))
        throw RecordFailure(RecordFailure::Step::UseFolder, m_path, ENOTDIR);
    if (::access(native.constData(), W_OK | X_OK) != 0)
        throw RecordFailure(RecordFailure::Step::UseFolder, m_path, errno);
}

RecordFilePair RecordFolder::createPair(qint64 timeUs) {
    const QString stamp = FileTimeStamp(timeUs);
    if (stamp != m_lastStamp) {
        m_lastStamp = stamp;
        m_nextSequence = 0;
    }
    for (; m_nextSequence < kMaxSequence; ++m_nextSequence) {
        QString stem = m_baseName + QLatin1Char('-') + stamp;
        if (m_nextSequence > 0)
            stem += QLatin1Char('-') + QString::number(m_nextSequence);
        const QString base = m_path + QLatin1Char('/') + stem;
        std::unique_ptr<RecordFile> log = RecordFile::createNew(base + QStringLiteral(".log"));
        if (!log)
            continue;
        std::unique_ptr<RecordFile> capture =
            RecordFile::createNew(base + QStringLiteral(".pcapng"));
        if (!capture) {
            ::unlink(QFile::encodeName(log->path()).constData());
            continue;
        }
        ++m_nextSequence;
        return {stem, std::move(log), std::move(capture)};
    }
    throw RecordFailure(RecordFailure::Step::CreateFile,
                        m_path + QLatin1Char('/') + m_baseName + QLatin1Char('-') + stamp, EEXIST);
}

// A folder that cannot be opened has nothing to prune; creating the next pair in it says why.
void RecordFolder::prune(qint64 totalBytes, qint64 reserveBytes, const QString& keepStem) const {
    const OpenedFolder folder(m_path);
    std::map<QString, OwnPair> pairs;
    qint64 ownBytes = 0;
    for (const QByteArray& name : folder.entryNames()) {
        const QString fileName = QFile::decodeName(name);
        const QRegularExpressionMatch match = m_ownName.match(fileName);
        if (!match.hasMatch())
            continue;
        const std::optional<struct stat> status = folder.entryStatus(name);
        if (!status || !isOwnRegularFile(*status))
            continue;
        OwnPair& pair = pairs[fileName.section(QLatin1Char('.'), 0, -2)];
        pair.stamp = match.captured(1);
        pair.sequence = match.captured(2).toInt();
        pair.files.push_back({name, status->st_size, status->st_dev, status->st_ino});
        ownBytes += status->st_size;
    }
    std::vector<OwnPair> oldestFirst;
    for (auto& [stem, pair] : pairs) {
        if (stem != keepStem)
            oldestFirst.push_back(std::move(pair));
    }
    std::sort(oldestFirst.begin(), oldestFirst.end());
    for (const OwnPair& pair : oldestFirst) {
        if (ownBytes + reserveBytes <= totalBytes)
            break;
        ownBytes -= deleteUnused(folder, pair);
    }
}
