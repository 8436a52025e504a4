#pragma once

#include "record/CaptureFormat.h"
#include "record/RecordFolder.h"
#include "record/RecordPlace.h"
#include "record/RecordQueue.h"
#include "record/TextLogFormat.h"

#include <QString>
#include <functional>
#include <thread>

// One recording, from the moment it is turned on until it stops: a writer thread that takes the
// records from its queue, writes them as text log and capture, and keeps the files within
// their bounds. Written bytes reach the system at once and the disk at least once a second, so
// a crash or a power cut loses at most the last second. The first failure ends the session:
// what waits is dropped and the failure is reported once.
class RecordSession final {
    Q_DISABLE_COPY_MOVE(RecordSession)

public:
    // Called on the writer thread with the session they are about.
    struct Reports {
        // The queue has caught up after being behind.
        std::function<void(const RecordSession*)> caughtUp;
        // The message of the failure that ended the session.
        std::function<void(const RecordSession*, const QString&)> failed;
        // The last report: the files are closed and the thread is about to end.
        std::function<void(const RecordSession*)> finished;
    };

    static constexpr std::chrono::milliseconds kSyncInterval{500};

    RecordSession(const RecordPlace& place, Reports reports);
    // Waits for the writer thread, which ends once finish() was called and what waits is
    // written.
    ~RecordSession();

    // Main thread.
    void push(Record record) { m_queue.push(std::move(record)); }
    bool behind() const { return m_queue.behind(); }
    void finish() { m_queue.close(); }

private:
    void run();
    void write(const Record& record);
    void openPair(qint64 timeUs);
    void rotate(qint64 timeUs);
    void appendTo(RecordFilePair& pair, const Record& record);
    void prune();
    void sync();
    void closePair();

    RecordPlace m_place;
    Reports m_reports;
    RecordQueue m_queue;
    RecordFolder m_folder;
    TextLogFormat m_text;
    CaptureFormat m_capture;
    RecordFilePair m_pair;
    qint64 m_fileLimit;
    qint64 m_nextMidnight = 0;
    int m_recordsInPair = 0;
    QByteArray m_textChunk;
    QByteArray m_captureChunk;
    std::thread m_thread;
};
