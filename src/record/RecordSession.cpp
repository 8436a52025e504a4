#include "record/RecordSession.h"

#include "common/Failure.h"
#include "common/Microseconds.h"
#include "record/RecordFile.h"

#include <algorithm>

namespace {

// What the writer takes from the queue at once: large enough for few wake-ups under a flood,
// small enough for the queue's count to follow the writing closely.
constexpr qint64 kBatchCost = qint64{1} * 1024 * 1024;
// Room for the closing line of a file beside its limit.
constexpr qint64 kClosingRoom = 4096;
constexpr qint64 kSmallestFileLimit = qint64{64} * 1024;

const QString& applicationName() {
    static const QString name = QStringLiteral("tcp-device-relay");
    return name;
}

} // namespace

RecordSession::RecordSession(const RecordPlace& place, Reports reports)
    : m_place(place), m_reports(std::move(reports)), m_folder(place.folder, place.baseName),
      // A pair must fit in the total beside nothing else.
      m_fileLimit(std::max(kSmallestFileLimit,
                           std::min(place.maxFileBytes, place.maxTotalBytes / 2) - kClosingRoom)),
      m_thread([this] {
          run();
          end();
      }) {}

// An abandoned session is deleted on its own thread, which it no longer waits for.
RecordSession::~RecordSession() {
    m_queue.close();
    if (m_thread.joinable())
        m_thread.join();
}

void RecordSession::giveUp() {
    {
        const std::lock_guard lock(m_stateMutex);
        m_givenUp = true;
    }
    m_queue.discard();
}

bool RecordSession::waitEnded(std::chrono::steady_clock::time_point since,
                              std::chrono::steady_clock::duration patience) {
    std::unique_lock lock(m_stateMutex);
    for (;;) {
        const auto giveUpAt = std::max(since, m_queue.lastProgress()) + patience;
        if (m_endedChanged.wait_until(lock, giveUpAt, [this] { return m_ended; }))
            return true;
        if (std::max(since, m_queue.lastProgress()) + patience <= std::chrono::steady_clock::now())
            return false;
    }
}

void RecordSession::abandon(std::unique_ptr<RecordSession> session) {
    const std::lock_guard lock(session->m_stateMutex);
    if (session->m_ended)
        return;
    session->m_abandoned = true;
    session->m_thread.detach();
    // From now on the thread owns the session: end() deletes it.
    static_cast<void>(session.release());
}

void RecordSession::end() {
    bool abandoned = false;
    {
        const std::lock_guard lock(m_stateMutex);
        m_ended = true;
        abandoned = m_abandoned;
    }
    m_endedChanged.notify_all();
    if (abandoned)
        delete this;
}

void RecordSession::report(const std::function<void()>& send) {
    const std::lock_guard lock(m_stateMutex);
    if (!m_abandoned)
        send();
}

void RecordSession::run() {
    try {
        m_folder.prepare();
        openPair(NowMicroseconds());
        prune();
        auto nextSync = std::chrono::steady_clock::now() + kSyncInterval;
        for (;;) {
            RecordQueue::Batch batch = m_queue.take(nextSync, kBatchCost);
            for (const Record& record : batch.records)
                write(record);
            m_pair.log->writeOut();
            m_pair.capture->writeOut();
            if (m_queue.release(batch.cost))
                report([this] { m_reports.caughtUp(this); });
            if (batch.last)
                break;
            if (NowMicroseconds() >= m_nextMidnight)
                rotate(NowMicroseconds());
            if (std::chrono::steady_clock::now() >= nextSync) {
                sync();
                nextSync = std::chrono::steady_clock::now() + kSyncInterval;
            }
        }
        closePair();
    } catch (const Failure& failure) {
        m_pair = {};
        if (m_queue.discard())
            report([this] { m_reports.caughtUp(this); });
        report([this, &failure] {
            if (!m_givenUp)
                m_reports.failed(this, failure.message());
        });
    }
    report([this] { m_reports.finished(this); });
}

void RecordSession::write(const Record& record) {
    m_textChunk.resize(0);
    m_captureChunk.resize(0);
    m_text.append(m_textChunk, record);
    m_capture.append(m_captureChunk, record);
    const bool full = m_pair.log->size() + m_textChunk.size() > m_fileLimit ||
                      m_pair.capture->size() + m_captureChunk.size() > m_fileLimit;
    if (record.timeUs >= m_nextMidnight || (full && m_recordsInPair > 0))
        rotate(record.timeUs);
    m_pair.log->append(m_textChunk);
    m_pair.capture->append(m_captureChunk);
    ++m_recordsInPair;
}

void RecordSession::openPair(qint64 timeUs) {
    m_pair = m_folder.createPair(timeUs);
    QByteArray header;
    m_capture.appendFileHeader(header, applicationName());
    m_pair.capture->append(header);
    m_nextMidnight = NextLocalMidnight(timeUs);
    m_recordsInPair = 0;
}

// The old pair says where the recording goes on, the new one where it came from.
void RecordSession::rotate(qint64 timeUs) {
    RecordFilePair previous = std::move(m_pair);
    openPair(timeUs);
    appendTo(previous, {timeUs, Record::ContinuesIn{m_pair.log->fileName()}});
    previous.log->close();
    previous.capture->close();
    appendTo(m_pair, {timeUs, Record::ContinuedFrom{previous.log->fileName()}});
    prune();
}

void RecordSession::appendTo(RecordFilePair& pair, const Record& record) {
    QByteArray bytes;
    m_text.append(bytes, record);
    pair.log->append(bytes);
    bytes.resize(0);
    m_capture.append(bytes, record);
    pair.capture->append(bytes);
}

// The pair being written may grow to its limit: room for it is kept.
void RecordSession::prune() {
    m_folder.prune(m_place.maxTotalBytes, 2 * (m_fileLimit + kClosingRoom), m_pair.stem);
}

void RecordSession::sync() {
    m_pair.log->sync();
    m_pair.capture->sync();
}

void RecordSession::closePair() {
    m_pair.log->close();
    m_pair.capture->close();
    m_pair = {};
}
