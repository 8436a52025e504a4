/*
 * Sends patterned bytes over several connections at once and checks them as they arrive.
 * runStreams gives each stream a writer and a checker thread, released together by a latch. The
 * writer publishes its count in the stream's Lane, from which the checker learns where a stream
 * cut short ends. A failure in one stream raises the shared abandoned flag, which both loops test
 * on each pass. Outcomes are collected after the threads have been joined.
 */
#include "Streams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <latch>
#include <mutex>
#include <sys/prctl.h>
#include <thread>

namespace {

// What the threads of all streams share: the common start, the time limit, and the flag that
// makes every thread give up once one stream has failed.
struct Run {
    Clock::time_point start;
    Clock::time_point deadline;
    Clock::duration patience{};
    std::atomic<bool> abandoned{false};
    // Whether the cause was running out of time; the other streams share that cause.
    std::atomic<bool> outOfTime{false};
};

// One stream's state between its writing and its checking thread.
struct Lane {
    std::atomic<std::uint64_t> sent{0};
    // Set once the writer has stopped early by plan (`sendFor`): `sent` is then final.
    std::atomic<bool> sentAll{false};
    std::mutex mutex;
    std::string failure;
    bool timedOut = false;

    // The first failure of the stream is its cause; later ones are consequences.
    void fail(Run& run, const std::string& why, bool outOfTime = false) {
        // Set before abandoned: a checker that sees that flag passes outOfTime on as its own
        // cause, so it must already be there.
        if (outOfTime)
            run.outOfTime = true;
        run.abandoned = true;
        const std::scoped_lock lock(mutex);
        if (!failure.empty())
            return;
        failure = why;
        timedOut = outOfTime;
    }

    // The full size until the writer finishes, then what it really sent: with 1000 bytes planned
    // and sending ended at 640, the checker is done at 640.
    std::uint64_t target(const Stream& stream) const {
        return sentAll ? sent.load() : stream.bytes;
    }
};

// Sleeps until the moment, to within microseconds: a paced writer's calls are tens of
// microseconds apart, far below the default timer slack.
void sleepUntil(Clock::time_point moment) {
    const auto since = moment.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // tv_nsec must stay below one billion, so whole seconds are split off: 12.5 s becomes 12 and
    // 500,000,000.
    const timespec until{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
    // The time is absolute, so a sleep resumed after a signal still ends at the same moment. Clock
    // must share CLOCK_MONOTONIC's epoch.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
        ;
}

void write(const Stream& stream, Lane& lane, Run& run) {
    const Clock::time_point stopAt = stream.sendFor ? run.start + *stream.sendFor : run.deadline;
    // Affects the calling thread only. The value is 1 ns because 0 would restore the default
    // slack.
    if (stream.writesPerSecond)
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Write n is due at start + n / rate, not one interval after the previous write, so delays
    // don't add up: at 50,000 per second, write 100 is due after 2 ms. A late writer doesn't sleep
    // until it has caught up.
    std::uint64_t writes = 0;
    std::uint64_t offset = 0;
    while (offset < stream.bytes && !run.abandoned) {
        if (stream.writesPerSecond)
            sleepUntil(run.start +
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           static_cast<double>(writes++) / *stream.writesPerSecond)));
        const Clock::time_point now = Clock::now();
        // Tested before the deadline, so a planned end is not reported as a timeout.
        if (stream.sendFor && now >= stopAt)
            break;
        if (now > run.deadline)
            return lane.fail(run, "timed out while sending", true);
        const std::size_t chunk = std::min<std::uint64_t>(stream.writeSize, stream.bytes - offset);
        const std::optional<std::size_t> sent =
            sendSome(stream.from, stream.pattern->at(offset), chunk);
        if (!sent)
            return lane.fail(run, "connection ended while sending");
        // Advances by what was accepted, so a partial send continues at the right place in the
        // pattern.
        offset += *sent;
        lane.sent.store(offset, std::memory_order_relaxed);
    }
    // The count goes first: target() reads sentAll before sent, so whoever sees the flag gets the
    // final count.
    lane.sent = offset;
    lane.sentAll = true;
}

void check(const Stream& stream, Lane& lane, Run& run, StreamOutcome& outcome) {
    std::vector<char> buffer(kStreamChunk);
    std::uint64_t received = 0;
    bool holding = stream.slowStart.has_value();
    Clock::time_point lastProgress = Clock::now();
    while (received < lane.target(stream)) {
        if (run.abandoned) {
            lane.fail(run, "given up after " + std::to_string(received) + " bytes", run.outOfTime);
            break;
        }
        const Clock::time_point now = Clock::now();
        // Stalled time counts as progress, so a stall longer than the patience is no failure. The
        // deadline still ends it.
        if (now - run.start < stream.stall && now < run.deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lastProgress = Clock::now();
            continue;
        }
        if (now > run.deadline || now - lastProgress > run.patience) {
            lane.fail(run,
                      (now > run.deadline ? "time limit reached after "
                                          : "nothing arrived for a while after ") +
                          std::to_string(received) + " bytes",
                      true);
            break;
        }
        std::size_t want = std::min<std::uint64_t>(kStreamChunk, lane.target(stream) - received);
        // While holding, each pass sleeps one interval and reads at most one small chunk: 1 KiB
        // every 10 ms is about 100 KiB/s. The pass that ends the hold already reads at full size.
        if (holding) {
            const std::uint64_t sent = lane.sent.load(std::memory_order_relaxed);
            if (lane.sentAll || Clock::now() - run.start >= stream.slowStart->longest) {
                holding = false;
                outcome.heldBack = sent - received;
            } else {
                std::this_thread::sleep_for(stream.slowStart->interval);
                want = std::min(want, stream.slowStart->chunk);
            }
        }
        const std::optional<std::size_t> got = recvSome(stream.to, buffer.data(), want);
        if (!got) {
            lane.fail(run, "connection ended while receiving");
            break;
        }
        // The comparison depends on the position, so lost or reordered bytes show up too. The
        // offset reported is where this read began, not the exact byte that differs.
        if (!stream.pattern->matches(received, buffer.data(), *got)) {
            lane.fail(run, "bytes differ near offset " + std::to_string(received));
            break;
        }
        received += *got;
        if (*got > 0)
            lastProgress = Clock::now();
    }
    outcome.received = received;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - run.start).count();
}

} // namespace

std::vector<StreamOutcome> runStreams(const std::vector<Stream>& streams, Clock::duration limit,
                                      Clock::duration patience) {
    // Sized once and never resized: the threads keep references to the elements, and a Lane's
    // mutex and atomics cannot be moved.
    std::vector<Lane> lanes(streams.size());
    std::vector<StreamOutcome> outcomes(streams.size());
    Run run;
    run.patience = patience;
    std::latch go(1);
    {
        // The jthreads join at the end of this block, so the lanes can be read below without their
        // locks.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            threads.emplace_back([&, i] {
                go.wait();
                write(streams[i], lanes[i], run);
            });
            threads.emplace_back([&, i] {
                go.wait();
                check(streams[i], lanes[i], run, outcomes[i]);
            });
        }
        // Written before the latch opens and only read afterwards, so the threads need no lock for
        // them.
        run.start = Clock::now();
        run.deadline = run.start + limit;
        go.count_down();
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        outcomes[i].sent = lanes[i].sent;
        outcomes[i].failure = lanes[i].failure;
        outcomes[i].timedOut = lanes[i].timedOut;
    }
    return outcomes;
}
