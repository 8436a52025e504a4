/*
 * Moves entries from a bounded queue to a descriptor on a second thread. Callers only push; the
 * thread takes everything that waits, turns it into bytes and writes them in chunks until the
 * queue is closed or a write fails. Queue, descriptor and completion signal live in one shared
 * block that both sides own, so the thread can outlive the writer object. Finishing closes the
 * queue first and only then waits, since the close is what lets an idle thread end.
 */
#include "service/OutputWriter.h"

#include "common/Microseconds.h"
#include "service/OutputQueue.h"
#include "service/OutputText.h"

#include <cerrno>
#include <future>
#include <poll.h>
#include <unistd.h>

namespace {

// Enough to keep a pipe's writes large, small enough that a batch never doubles in memory.
constexpr qsizetype kChunkBytes = qsizetype{64} * 1024;
constexpr std::chrono::milliseconds kDefaultGrace{1000};

// Blocking writes of the whole chunk. The descriptor is shared with whoever started the
// program; should one of them have made it non-blocking, waiting for room keeps it blocking in
// effect without changing a flag that others rely on.
bool writeAll(int descriptor, const QByteArray& bytes) {
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, at, static_cast<size_t>(left));
        if (written > 0) {
            at += written;
            left -= written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The result of the wait is not needed: the write is tried again either way and
            // reports a broken descriptor itself.
            pollfd room{descriptor, POLLOUT, 0};
            ::poll(&room, 1, -1);
            continue;
        }
        // A write that takes nothing without an error ends here too, so the loop cannot spin on
        // it.
        return false;
    }
    return true;
}

} // namespace

struct OutputWriter::Shared {
    Shared(int descriptor, qsizetype boundBytes, QString streamName)
        : descriptor(descriptor), queue(boundBytes), streamName(std::move(streamName)) {}

    void run();
    // False once the descriptor took no more.
    bool flush(QByteArray& chunk);

    const int descriptor;
    OutputQueue queue;
    const QString streamName;
    std::promise<void> done;
};

void OutputWriter::Shared::run() {
    OutputText text;
    QByteArray chunk;
    // An entry is appended whole before the size is checked, so a chunk can pass kChunkBytes by
    // the length of its last entry.
    chunk.reserve(kChunkBytes * 2);
    for (;;) {
        OutputQueue::Taken taken = queue.take();
        for (; !taken.entries.empty(); taken.entries.pop_front()) {
            text.append(chunk, taken.entries.front());
            if (chunk.size() >= kChunkBytes && !flush(chunk))
                return;
        }
        // The notice follows the entries of the same take, which were queued before or between the
        // dropped ones.
        if (taken.droppedLines > 0) {
            const QString notice = QStringLiteral("%1 lines dropped: %2 was not read in time")
                                       .arg(taken.droppedLines)
                                       .arg(streamName);
            text.append(chunk, {NowMicroseconds(), std::nullopt, notice, {}, std::nullopt});
        }
        // The closed flag was read under the same lock as the entries, and a closed queue takes in
        // no more, so this flush writes the last of them.
        if (!flush(chunk) || taken.closed)
            return;
    }
}

bool OutputWriter::Shared::flush(QByteArray& chunk) {
    if (chunk.isEmpty())
        return true;
    if (!writeAll(descriptor, chunk)) {
        // Nobody takes from the queue any more; once closed, it lets later entries go instead of
        // holding them up to the bound.
        queue.close();
        return false;
    }
    // Unlike clear(), this keeps the reserved buffer for the next chunk.
    chunk.truncate(0);
    return true;
}

// The thread holds its own reference to the shared state and never touches this object, which may
// be gone while a detached thread is still blocked in a write. m_shared must stay declared before
// m_thread, because the thread copies it as it starts.
OutputWriter::OutputWriter(int descriptor, qsizetype boundBytes, const QString& streamName)
    : m_shared(std::make_shared<Shared>(descriptor, boundBytes, streamName)),
      m_thread([shared = m_shared] {
          shared->run();
          shared->done.set_value();
      }) {}

OutputWriter::~OutputWriter() {
    finish(kDefaultGrace);
}

void OutputWriter::write(OutputEntry entry) {
    m_shared->queue.push(std::move(entry));
}

void OutputWriter::writeMessage(const QString& message) {
    write({NowMicroseconds(), std::nullopt, message, {}, std::nullopt});
}

void OutputWriter::finish(std::chrono::milliseconds grace) {
    // A second call, such as the destructor's after an explicit finish, returns here; the promise
    // gives out its future only once.
    if (!m_thread.joinable())
        return;
    m_shared->queue.close();
    if (m_shared->done.get_future().wait_for(grace) == std::future_status::ready)
        m_thread.join();
    else
        m_thread.detach();
}
