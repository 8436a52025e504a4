/*
 * Keeps a sender and a receiver thread on one socket, with progress shared through atomics that
 * other threads may read meanwhile. Both loops run until stop(), the two-minute limit or the end
 * of the connection. noteEnd() stamps that end, and endedAt() and waitForEnd() read the stamp.
 */
#include "Flood.h"

#include <vector>

namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;
// No flood runs longer than this, whatever happens to the test around it.
constexpr auto kLongest = std::chrono::minutes(2);

} // namespace

// Both threads start in this list, so the members they use must stay declared before them. Without
// content the sender returns at once.
Flood::Flood(int descriptor, std::optional<Pattern> content)
    : m_descriptor(descriptor), m_content(std::move(content)), m_sender([this] {
          if (m_content)
              send();
      }),
      m_receiver([this] { receive(); }) {}

std::optional<Clock::time_point> Flood::endedAt() const {
    const Clock::rep ticks = m_endedAt;
    if (ticks == 0)
        return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

std::optional<Clock::time_point> Flood::waitForEnd(Clock::duration timeout) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!endedAt() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return endedAt();
}

void Flood::stop() {
    m_stopping = true;
    // The joinable() checks let stop() run twice, as when the destructor follows an explicit call.
    if (m_sender.joinable())
        m_sender.join();
    if (m_receiver.joinable())
        m_receiver.join();
}

void Flood::send() {
    const Clock::time_point deadline = Clock::now() + kLongest;
    std::uint64_t offset = 0;
    while (!m_stopping && Clock::now() < deadline) {
        const std::optional<std::size_t> sent =
            sendSome(m_descriptor, m_content->at(offset), kChunk);
        if (!sent)
            return noteEnd();
        offset += *sent;
        m_out = offset;
    }
}

void Flood::receive() {
    std::vector<char> buffer(kChunk);
    const Clock::time_point deadline = Clock::now() + kLongest;
    while (!m_stopping && Clock::now() < deadline) {
        const std::optional<std::size_t> got = recvSome(m_descriptor, buffer.data(), kChunk);
        if (!got)
            return noteEnd();
        m_in += *got;
    }
}

// Zero means no end yet, so the exchange succeeds once: when both threads see the end, the first
// stamp stays.
void Flood::noteEnd() {
    Clock::rep none = 0;
    m_endedAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
}
