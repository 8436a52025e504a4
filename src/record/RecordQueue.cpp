/*
 * Passes records from push to take under one mutex, with their cost counted until release. The
 * writer takes a batch, writes it, then releases that batch's cost. After close the waiting
 * records still drain, whereas discard drops them and ends the counting.
 */
#include "record/RecordQueue.h"

void RecordQueue::push(Record record) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        // A writer with nothing to do makes no progress: the wait starts with this record.
        if (m_cost == 0)
            m_progressAt = std::chrono::steady_clock::now();
        // Must precede the move, which can empty the block's bytes that cost() measures.
        m_cost += record.cost();
        m_records.push_back(std::move(record));
        updateBehind();
    }
    m_wake.notify_one();
}

void RecordQueue::close() {
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_one();
}

bool RecordQueue::behind() const {
    const std::lock_guard lock(m_mutex);
    return m_behind;
}

std::chrono::steady_clock::duration
RecordQueue::stalledFor(std::chrono::steady_clock::time_point now) const {
    const std::lock_guard lock(m_mutex);
    if (m_cost == 0)
        return {};
    return now - m_progressAt;
}

std::chrono::steady_clock::time_point RecordQueue::lastProgress() const {
    const std::lock_guard lock(m_mutex);
    return m_progressAt;
}

RecordQueue::Batch RecordQueue::take(std::chrono::steady_clock::time_point deadline,
                                     qint64 maxCost) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_until(lock, deadline, [this] { return !m_records.empty() || m_closed; });
    Batch batch;
    // The first record is taken whatever its cost, and the one that crosses maxCost still goes in.
    while (!m_records.empty() && (batch.records.empty() || batch.cost < maxCost)) {
        batch.cost += m_records.front().cost();
        batch.records.push_back(std::move(m_records.front()));
        m_records.pop_front();
    }
    batch.last = m_closed && m_records.empty();
    return batch;
}

bool RecordQueue::release(qint64 cost) {
    const std::lock_guard lock(m_mutex);
    m_progressAt = std::chrono::steady_clock::now();
    // discard has already zeroed the count, so subtracting a batch taken before it would make it
    // negative.
    if (m_discarded)
        return false;
    m_cost -= cost;
    return updateBehind();
}

bool RecordQueue::discard() {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    m_discarded = true;
    m_records.clear();
    m_cost = 0;
    return updateBehind();
}

// Returns true when the queue has just caught up.
bool RecordQueue::updateBehind() {
    // Between the limits the state holds: rising to 10 MiB is not yet behind, falling from 17 to
    // 10 still is.
    if (!m_behind && m_cost > kBehindAbove) {
        m_behind = true;
        return false;
    }
    if (m_behind && m_cost < kCaughtUpBelow) {
        m_behind = false;
        return true;
    }
    return false;
}
