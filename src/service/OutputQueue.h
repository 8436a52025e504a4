#pragma once

#include "service/OutputEntry.h"

#include <QtGlobal>
#include <condition_variable>
#include <deque>
#include <mutex>

// Entries on their way from the relay's thread to a writer's thread, bounded by what they hold:
// an entry that would pass the bound is dropped and its lines counted, so a reader that falls
// behind costs lines, never memory or the relay's time. Adding never waits for the writer.
class OutputQueue final {
public:
    struct Taken {
        std::deque<OutputEntry> entries;
        // Lines dropped since the last take.
        qint64 droppedLines = 0;
        // Nothing more will come.
        bool closed = false;
    };

    explicit OutputQueue(qsizetype boundBytes);
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;
    OutputQueue(OutputQueue&&) = delete;
    OutputQueue& operator=(OutputQueue&&) = delete;

    // Keeps the entry, or counts its lines as dropped. Once closed, entries are let go unseen.
    void push(OutputEntry entry);
    // Waits for entries, dropped lines or the close, and takes everything there is.
    Taken take();
    void close();

private:
    // Takes the entry in, or lets it go once closed; false when it would pass the bound.
    bool keep(OutputEntry& entry);
    // With the lock held.
    void wakeWriter();

    // What an entry costs beside its text and bytes, so that tiny entries are bounded too.
    static constexpr qsizetype kEntryCost = 64;

    const qsizetype m_boundBytes;
    std::mutex m_mutex;
    std::condition_variable m_filled;
    std::deque<OutputEntry> m_entries;
    qsizetype m_heldBytes = 0;
    qint64 m_droppedLines = 0;
    bool m_closed = false;
    bool m_writerWaits = false;
};
