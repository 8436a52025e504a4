#pragma once

#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A file system of its own for a test, an ext4 image in a temporary folder mounted on a loop
// device, that the test freezes as a disk that stops answering: every write to it blocks until
// it is thawed. Needs root, mount and fsfreeze; unmounted again, thawed first, however the test
// ends.
class FreezableFileSystem final {
    Q_DISABLE_COPY_MOVE(FreezableFileSystem)

public:
    FreezableFileSystem();
    ~FreezableFileSystem();

    // Empty when it is mounted; otherwise why not, for the test's skip.
    QString unavailable() const { return m_unavailable; }
    QString path() const { return m_mountPoint; }

    // Freezes it, and thaws it by itself after thawAfter, so that a program that waits for the
    // disk by mistake holds the test that long, not forever.
    bool freeze(std::chrono::seconds thawAfter);
    void thaw();
    // Frozen, and not thawed by itself since.
    bool frozen();

private:
    bool unfreeze();
    void unmount();

    QTemporaryDir m_folder;
    QString m_mountPoint;
    QString m_unavailable;
    bool m_mounted = false;
    std::mutex m_mutex;
    std::condition_variable m_thawAsked;
    bool m_frozen = false;
    bool m_thawRequested = false;
    std::thread m_thawer;
};
