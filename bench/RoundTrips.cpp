/*
 * Times small messages sent through a path one by one, each waiting for its echo. A second thread
 * echoes on the server descriptor while the calling thread sends on the device descriptor, so both
 * directions lie within each measured time. The threads share only the `finished` flag, and the
 * first failure text ends the run.
 */
#include "RoundTrips.h"

#include "Net.h"
#include "Pattern.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr std::size_t kMessageSize = 32;
constexpr int kWarmUp = 20;

// A send may take only part of the block, so the rest is offered again until all is taken, the
// connection fails or the deadline passes.
bool sendAll(int descriptor, const char* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0 && Clock::now() < deadline) {
        const std::optional<std::size_t> sent = sendSome(descriptor, data, size);
        if (!sent)
            return false;
        data += *sent;
        size -= *sent;
    }
    return size == 0;
}

void echo(int server, const std::atomic<bool>& finished) {
    std::array<char, 4096> buffer{};
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(10);
    while (!finished && Clock::now() < deadline) {
        const std::optional<std::size_t> got = recvSome(server, buffer.data(), buffer.size());
        if (!got || !sendAll(server, buffer.data(), *got, deadline))
            return;
    }
}

// One message out and its echo back; the outcome's failure stays empty when it came back
// unchanged.
void trip(int device, const std::array<char, kMessageSize>& message, std::chrono::seconds patience,
          RoundTripOutcome& outcome) {
    const Clock::time_point deadline = Clock::now() + patience;
    std::array<char, kMessageSize> answer{};
    std::size_t received = 0;
    if (!sendAll(device, message.data(), message.size(), deadline)) {
        outcome.failure = "could not send a message";
        return;
    }
    // TCP keeps no message boundaries: an echo may arrive as 20 bytes and then 12, so the pieces
    // are gathered until all 32 are there.
    while (received < answer.size()) {
        if (Clock::now() >= deadline) {
            outcome.failure = "no echo within " + std::to_string(patience.count()) + " s";
            outcome.timedOut = true;
            return;
        }
        const std::optional<std::size_t> got =
            recvSome(device, answer.data() + received, answer.size() - received);
        if (!got) {
            outcome.failure = "connection ended while waiting for an echo";
            return;
        }
        received += *got;
    }
    if (answer != message)
        outcome.failure = "echo differs from the message";
}

} // namespace

RoundTripOutcome measureRoundTrips(int device, int server, int count,
                                   std::chrono::seconds patience) {
    const Pattern pattern(7);
    RoundTripOutcome outcome;
    std::atomic<bool> finished{false};
    std::jthread echoing([&] { echo(server, finished); });
    for (int i = -kWarmUp; i < count && outcome.failure.empty(); ++i) {
        std::array<char, kMessageSize> message{};
        // The sum wraps back into range: the first warm-up trip, i = -20, gets index 0, and the
        // first counted one gets 20.
        const std::uint64_t index = static_cast<std::uint64_t>(i) + kWarmUp;
        std::memcpy(message.data(), pattern.at(index * kMessageSize), message.size());
        // The index in the first bytes makes each message unique, so a late or repeated echo
        // cannot pass for the current one.
        std::memcpy(message.data(), &index, sizeof index);
        const Clock::time_point start = Clock::now();
        trip(device, message, patience, outcome);
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        if (i >= 0)
            outcome.micros.push_back(took.count());
    }
    // Must come before the return: the jthread's destructor joins the echo thread, which watches
    // this flag.
    finished = true;
    return outcome;
}
