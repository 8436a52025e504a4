/*
 * Builds an ext4 image, mounts it, and blocks or releases writes to it by running system tools.
 * The constructor stops at the first step that fails and leaves the reason in m_unavailable; only
 * an empty reason means mounted. A freeze starts a thread that thaws after a time limit unless
 * thaw() asks it to leave first. m_mutex guards the two flags that the thread shares with the
 * test, and the destructor thaws before it unmounts.
 */
#include "FreezableFileSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <unistd.h>

namespace {

constexpr int kCommandMs = 30000;
constexpr int kUnmountAttempts = 50;
constexpr unsigned long kUnmountPauseMs = 200;

// Runs a system command to its end; the reason it failed, or an empty text.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // False also for a program that could not be started, so that case gets the same "did not
    // finish" text.
    if (!process.waitForFinished(kCommandMs)) {
        process.kill();
        process.waitForFinished(kCommandMs);
        return program + QStringLiteral(" did not finish");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll()).trimmed();
    return {};
}

// Where the tool is installed; empty when it is not. System tools may be outside the PATH of
// a user's shell.
QString tool(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(
                                 name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                           : found;
}

QString missingTool() {
    for (const QString& name : {QStringLiteral("mkfs.ext4"), QStringLiteral("mount"),
                                QStringLiteral("umount"), QStringLiteral("fsfreeze")})
        if (tool(name).isEmpty())
            return name;
    return {};
}

} // namespace

FreezableFileSystem::FreezableFileSystem() {
    if (::geteuid() != 0) {
        m_unavailable = QStringLiteral("mounting a file system to freeze needs root");
        return;
    }
    if (const QString missing = missingTool(); !missing.isEmpty()) {
        m_unavailable = missing + QStringLiteral(" is not installed");
        return;
    }
    const QString image = m_folder.filePath(QStringLiteral("disk.img"));
    m_mountPoint = m_folder.filePath(QStringLiteral("mnt"));
    QFile file(image);
    // No size is passed to mkfs.ext4, so the length of the file, 64 * 1024 * 1024 = 67108864
    // bytes, sets that of the file system.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64{64} * 1024 * 1024) ||
        !QDir().mkpath(m_mountPoint)) {
        m_unavailable = QStringLiteral("no image file could be made in ") + m_folder.path();
        return;
    }
    file.close();
    m_unavailable = run(tool(QStringLiteral("mkfs.ext4")), {QStringLiteral("-q"), image});
    if (m_unavailable.isEmpty())
        m_unavailable = run(tool(QStringLiteral("mount")),
                            {QStringLiteral("-o"), QStringLiteral("loop"), image, m_mountPoint});
    m_mounted = m_unavailable.isEmpty();
}

// This body runs before the members are destroyed, so m_folder removes the image only after the
// unmount, and m_thawer has been joined, without which its destruction would end the program.
FreezableFileSystem::~FreezableFileSystem() {
    thaw();
    unmount();
}

bool FreezableFileSystem::freeze(std::chrono::seconds thawAfter) {
    // Ends an earlier freeze and joins its thread: assigning to a std::thread that is still
    // joinable would end the program.
    thaw();
    if (!run(tool(QStringLiteral("fsfreeze")), {QStringLiteral("--freeze"), m_mountPoint})
             .isEmpty())
        return false;
    const std::lock_guard lock(m_mutex);
    m_frozen = true;
    // Cleared before the thread starts, or the request of an earlier thaw() would end its wait at
    // once.
    m_thawRequested = false;
    m_thawer = std::thread([this, thawAfter] {
        std::unique_lock waiting(m_mutex);
        if (m_thawAsked.wait_for(waiting, thawAfter, [this] { return m_thawRequested; }))
            return;
        m_frozen = false;
        // Released first, since the command may take seconds and frozen() needs the mutex
        // meanwhile.
        waiting.unlock();
        unfreeze();
    });
    return true;
}

void FreezableFileSystem::thaw() {
    if (!m_thawer.joinable())
        return;
    {
        // Held only for the flag: the thread must take the mutex again to leave its wait, so
        // joining under the lock would deadlock.
        const std::lock_guard lock(m_mutex);
        m_thawRequested = true;
    }
    m_thawAsked.notify_all();
    m_thawer.join();
    const std::lock_guard lock(m_mutex);
    // After freeze(10 s), a thaw() at 3 s finds m_frozen still true and runs the command; one at
    // 12 s finds it cleared by the thread and has only joined it.
    if (m_frozen)
        unfreeze();
    m_frozen = false;
}

bool FreezableFileSystem::frozen() {
    const std::lock_guard lock(m_mutex);
    return m_frozen;
}

bool FreezableFileSystem::unfreeze() {
    return run(tool(QStringLiteral("fsfreeze")), {QStringLiteral("--unfreeze"), m_mountPoint})
        .isEmpty();
}

// A writer the program left behind may still close its files on it for a moment.
void FreezableFileSystem::unmount() {
    if (!m_mounted)
        return;
    // 50 attempts with 200 ms between them give a writer about 10 s; after that the lazy unmount
    // detaches the mount point at once, even if files are still open.
    for (int attempt = 0; attempt < kUnmountAttempts; ++attempt) {
        if (run(tool(QStringLiteral("umount")), {m_mountPoint}).isEmpty())
            return;
        QThread::msleep(kUnmountPauseMs);
    }
    run(tool(QStringLiteral("umount")), {QStringLiteral("--lazy"), m_mountPoint});
}
