#include "service/OutputQueue.h"

#include "service/OutputText.h"

OutputQueue::OutputQueue(qsizetype boundBytes) : m_boundBytes(boundBytes) {}

// A dropped entry's lines are counted outside the lock, since a block's take a pass over its
// bytes.
void OutputQueue::push(OutputEntry entry) {
    if (keep(entry))
        return;
    const qsizetype lines = OutputLineCount(entry);
    const std::lock_guard lock(m_mutex);
    m_droppedLines += lines;
    wakeWriter();
}

// An entry larger than the bound by itself still goes when nothing else waits: the relay holds
// its bytes anyway, and dropping it would lose it for every reader.
bool OutputQueue::keep(OutputEntry& entry) {
    const qsizetype cost =
        kEntryCost + entry.text.size() * qsizetype(sizeof(QChar)) + entry.block.size();
    const std::lock_guard lock(m_mutex);
    if (m_closed)
        return true;
    if (m_heldBytes + cost > m_boundBytes && !m_entries.empty())
        return false;
    m_heldBytes += cost;
    m_entries.push_back(std::move(entry));
    wakeWriter();
    return true;
}

void OutputQueue::wakeWriter() {
    if (std::exchange(m_writerWaits, false))
        m_filled.notify_one();
}

OutputQueue::Taken OutputQueue::take() {
    std::unique_lock lock(m_mutex);
    while (m_entries.empty() && m_droppedLines == 0 && !m_closed) {
        m_writerWaits = true;
        m_filled.wait(lock);
    }
    Taken taken{std::exchange(m_entries, {}), std::exchange(m_droppedLines, 0), m_closed};
    m_heldBytes = 0;
    return taken;
}

void OutputQueue::close() {
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_filled.notify_one();
}
