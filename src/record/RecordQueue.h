#pragma once

#include "record/Record.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

// The records on their way from the relay's thread to the writer thread. It counts what they cost
// until the writer has written them, and says when that passes kBehindAbove ("behind": the
// relay should stop reading) and when it has fallen below kCaughtUpBelow again. It also keeps
// when the writer last made progress, so that a writer whose disk hangs can be told from a slow
// one.
class RecordQueue final {
    Q_DISABLE_COPY_MOVE(RecordQueue)

public:
    static constexpr qint64 kBehindAbove = qint64{16} * 1024 * 1024;
    static constexpr qint64 kCaughtUpBelow = qint64{4} * 1024 * 1024;

    RecordQueue() = default;

    // The relay's thread. Nothing is queued once the queue is closed.
    void push(Record record);
    // No more records: the writer takes what waits, then learns that it was the last.
    void close();
    bool behind() const;
    // How long records have waited without the writer finishing any; zero while none wait.
    std::chrono::steady_clock::duration stalledFor(std::chrono::steady_clock::time_point now) const;
    // The last time the writer finished records, or records started waiting for it.
    std::chrono::steady_clock::time_point lastProgress() const;

    // Writer thread. What the writer takes at once: records costing about maxCost at most
    // (always one at least), and whether nothing will follow them.
    struct Batch {
        std::vector<Record> records;
        qint64 cost = 0;
        bool last = false;
    };
    // Waits until records wait, the queue is closed, or the deadline passes.
    Batch take(std::chrono::steady_clock::time_point deadline, qint64 maxCost);
    // The batch is written. True when this ended being behind.
    bool release(qint64 cost);
    // Drops what waits and closes the queue (the writer has failed, or hangs). True when this
    // ended being behind. What the writer releases afterwards is no longer counted.
    bool discard();

private:
    bool updateBehind();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Record> m_records;
    // Of the records waiting and of those the writer has taken but not yet written.
    qint64 m_cost = 0;
    bool m_behind = false;
    bool m_closed = false;
    bool m_discarded = false;
    std::chrono::steady_clock::time_point m_progressAt = std::chrono::steady_clock::now();
};
