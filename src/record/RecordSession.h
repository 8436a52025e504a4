#pragma once

#include "record/CaptureFormat.h"
#include "record/RecordFolder.h"
#include "record/RecordPlace.h"
#include "record/RecordQueue.h"
#include "record/TextLogFormat.h"

#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One recording, from the moment it is turned on until it stops: a writer thread that takes the
// records from its queue, writes them as text log and capture, and keeps the files within
// their bounds. Written bytes reach the system at once and the disk at least once a second, so
// a crash or a power cut loses at most the last second. The first failure ends the session:
// what waits is dropped and the failure is reported once. A writer whose disk hangs cannot be
// interrupted: the session can only give it up, and it ends whenever its call returns.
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

    // The relay's thread.
    void push(Record record) { m_queue.push(std::move(record)); }
    bool behind() const { return m_queue.behind(); }
    void finish() { m_queue.close(); }
    const QString& folder() const { return m_place.folder; }
    // How long records have waited without the writer finishing any.
    std::chrono::steady_clock::duration
    stalledFor(std::chrono::steady_clock::time_point now) const {
        return m_queue.stalledFor(now);
    }
    // For a writer whose disk hangs: drops what waits and takes nothing more. When its call
    // returns, it closes its files and reports only that it has finished; a failure then
    // would tell again of a recording already reported stopped.
    void giveUp();
    // Waits for the writer thread to end while it keeps writing: false once it has finished
    // nothing for patience since it last did or since since, whichever is later.
    bool waitEnded(std::chrono::steady_clock::time_point since,
                   std::chrono::steady_clock::duration patience);
    // Leaves a writer that hangs to end on its own, whenever that is (at the latest with the
    // process): it reports nothing more, and the session is deleted on its thread when it ends.
    static void abandon(std::unique_ptr<RecordSession> session);

private:
    void run();
    // The writer thread's last step.
    void end();
    // Sends a report while someone listens: an abandoned session's recorder is gone.
    void report(const std::function<void()>& send);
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
    std::mutex m_stateMutex;
    std::condition_variable m_endedChanged;
    bool m_ended = false;
    bool m_givenUp = false;
    bool m_abandoned = false;
    std::thread m_thread;
};
