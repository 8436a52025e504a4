#include "Measurements.h"

#include "DirectPath.h"
#include "RelayProcess.h"
#include "RoundTrips.h"
#include "SocatPath.h"
#include "Stats.h"
#include "StopClicks.h"
#include "Streams.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr std::uint32_t kDeviceSeed = 1;
constexpr std::uint32_t kServerSeed = 2;

// A transfer is given up when slower than 4 MB/s after a one-minute allowance; the rate it
// reached is still recorded.
Clock::duration limitFor(std::uint64_t bytes) {
    return std::chrono::seconds(60) + std::chrono::microseconds(bytes / 4);
}

std::string keyOf(const std::string& pathName) {
    std::string key;
    for (const char c : pathName)
        if (c != '-')
            key += c == ' ' ? '_' : c;
    return key;
}

class Runner {
public:
    explicit Runner(const Settings& settings) : m_settings(settings) {}

    RunResults run();

private:
    bool wanted(const std::string& name) const {
        return m_settings.only.empty() || m_settings.only.contains(name);
    }
    void record(const std::string& key, double value, const char* unit) {
        m_results.values[key] = value;
        std::fprintf(stderr, "  %-40s %12.1f %s\n", key.c_str(), value, unit);
    }
    void failure(const std::string& what) {
        m_results.failures.push_back(what);
        std::fprintf(stderr, "  FAILED: %s\n", what.c_str());
    }
    void note(const std::string& what) {
        m_results.notes.push_back(what);
        std::fprintf(stderr, "  note: %s\n", what.c_str());
    }
    // A measurement that did not complete: a failure, or only a note when it ran out of time.
    // Either way the path may still hold bytes of it.
    void incomplete(const std::string& what, bool timedOut) {
        m_spoiled = true;
        if (timedOut)
            note("gave up: " + what);
        else
            failure(what);
    }

    std::unique_ptr<RelayProcess> startRelay(bool showHex);
    void onRelay(std::unique_ptr<RelayProcess>& relay, bool showHex,
                 const std::function<void()>& measure);
    void throughput(Path& path, std::uint64_t bytes);
    void oneWay(Path& path, std::uint64_t bytes, bool towardServer);
    void roundTrips(Path& path);
    void stopClicks(RelayProcess& relay);
    void peakAfterBothWays();
    void peakAfterSlowReader();
    void ratio(const std::string& key, const std::string& over, const std::string& under);

    const Settings& m_settings;
    RunResults m_results;
    bool m_spoiled = false;
};

RunResults Runner::run() {
    const Sizes& sizes = m_settings.sizes;
    if (wanted("throughput") || wanted("rtt")) {
        SocatPath socat;
        if (wanted("throughput"))
            throughput(socat, sizes.throughput);
        if (wanted("rtt"))
            roundTrips(socat);
    }
    if (wanted("socat-x")) {
        const QTemporaryDir folder;
        SocatPath socat(folder.path().toStdString() + "/dump.txt");
        throughput(socat, sizes.socatHexDump);
    }
    if (wanted("rtt")) {
        DirectPath direct;
        roundTrips(direct);
    }
    for (const bool showHex : {false, true}) {
        std::unique_ptr<RelayProcess> relay;
        if (wanted("throughput"))
            for (const bool towardServer : {true, false})
                onRelay(relay, showHex, [&] { oneWay(*relay, sizes.throughput, towardServer); });
        if (wanted("rtt"))
            onRelay(relay, showHex, [&] { roundTrips(*relay); });
        if (showHex && wanted("stop"))
            onRelay(relay, showHex, [&] { stopClicks(*relay); });
    }
    if (wanted("memory"))
        peakAfterBothWays();
    if (wanted("held-back"))
        peakAfterSlowReader();
    for (const char* direction : {"device_to_server", "server_to_device"}) {
        const std::string socat = std::string("socat.") + direction + "_MBps";
        for (const char* path : {"relay_hex_off", "relay_hex_on", "socat_x"})
            ratio(std::string(path) + '.' + direction + "_vs_socat",
                  std::string(path) + '.' + direction + "_MBps", socat);
    }
    for (const char* figure : {"rtt_p50_us", "rtt_p99_us"})
        for (const char* path : {"relay_hex_off", "relay_hex_on", "direct"})
            ratio(std::string(path) + '.' + figure + "_vs_socat", std::string(path) + '.' + figure,
                  std::string("socat.") + figure);
    return m_results;
}

std::unique_ptr<RelayProcess> Runner::startRelay(bool showHex) {
    std::fprintf(stderr, "starting the relay, hex display %s\n", showHex ? "on" : "off");
    std::string why;
    std::unique_ptr<RelayProcess> relay =
        RelayProcess::start(m_settings.relayExecutable, showHex, why);
    if (!relay)
        failure(why);
    else
        std::fprintf(stderr, "  relay pid %d\n", relay->pid());
    return relay;
}

// Runs one measurement on a running relay, starting one first if needed. A relay that failed a
// measurement is replaced, since bytes it still holds would spoil the next one.
void Runner::onRelay(std::unique_ptr<RelayProcess>& relay, bool showHex,
                     const std::function<void()>& measure) {
    if (!relay)
        relay = startRelay(showHex);
    if (!relay)
        return;
    m_spoiled = false;
    measure();
    if (!relay->running())
        failure(relay->name() + " ended during the run; its output is in " + relay->logPath());
    if (m_spoiled || !relay->running())
        relay.reset();
}

void Runner::throughput(Path& path, std::uint64_t bytes) {
    oneWay(path, bytes, true);
    oneWay(path, bytes, false);
}

void Runner::oneWay(Path& path, std::uint64_t bytes, bool towardServer) {
    const std::string direction = towardServer ? "device_to_server" : "server_to_device";
    std::fprintf(stderr, "%s: %s, %llu bytes\n", path.name().c_str(), direction.c_str(),
                 static_cast<unsigned long long>(bytes));
    std::string why;
    std::optional<Pair> pair = path.open(why);
    if (!pair)
        return incomplete(path.name() + ": " + why, false);
    Stream stream{pair->device.get(), pair->server, bytes, kDeviceSeed, std::nullopt};
    if (!towardServer)
        stream = {pair->server, pair->device.get(), bytes, kServerSeed, std::nullopt};
    const StreamOutcome outcome =
        runStreams({stream}, limitFor(bytes), m_settings.sizes.patience).front();
    path.close(*pair);
    record(keyOf(path.name()) + '.' + direction + "_MBps", outcome.megabytesPerSecond(), "MB/s");
    if (!outcome.failure.empty())
        incomplete(path.name() + " " + direction + ": " + outcome.failure +
                       " (the rate is of what arrived)",
                   outcome.timedOut);
}

void Runner::roundTrips(Path& path) {
    std::fprintf(stderr, "%s: %d round trips\n", path.name().c_str(), m_settings.sizes.roundTrips);
    std::string why;
    std::optional<Pair> pair = path.open(why);
    if (!pair)
        return incomplete(path.name() + ": " + why, false);
    const RoundTripOutcome outcome = measureRoundTrips(
        pair->device.get(), pair->server, m_settings.sizes.roundTrips, m_settings.sizes.patience);
    path.close(*pair);
    if (!outcome.failure.empty())
        return incomplete(path.name() + " round trips: " + outcome.failure, outcome.timedOut);
    const std::string key = keyOf(path.name());
    record(key + ".rtt_p50_us", Percentile(outcome.micros, 50), "us");
    record(key + ".rtt_p99_us", Percentile(outcome.micros, 99), "us");
}

void Runner::stopClicks(RelayProcess& relay) {
    if (!std::getenv("DISPLAY"))
        return note("stop clicks skipped: no X server (run the benchmark under xvfb-run)");
    std::fprintf(stderr, "%s: %d stop clicks\n", relay.name().c_str(), m_settings.sizes.clicks);
    const StopClickOutcome outcome = measureStopClicks(
        relay, m_settings.sizes.clicks, m_settings.sizes.floodMillis, m_settings.sizes.patience);
    if (!outcome.failure.empty())
        incomplete("stop clicks: " + outcome.failure, outcome.timedOut);
    if (outcome.delays.empty())
        return;
    record("stop.max_ms", Percentile(outcome.delays, 100), "ms");
    record("stop.median_ms", Percentile(outcome.delays, 50), "ms");
    record("stop.click_command_max_ms", Percentile(outcome.clickCommand, 100), "ms");
    record("stop.clicks", static_cast<double>(outcome.delays.size()), "");
}

void Runner::peakAfterBothWays() {
    const std::uint64_t bytes = m_settings.sizes.memoryEachWay;
    const std::unique_ptr<RelayProcess> relay = startRelay(true);
    if (!relay)
        return;
    std::fprintf(stderr, "%s: %llu bytes each way at once\n", relay->name().c_str(),
                 static_cast<unsigned long long>(bytes));
    if (const std::optional<double> peak = relay->peakMiB())
        record("memory.idle_peak_MiB", *peak, "MiB");
    std::string why;
    std::optional<Pair> pair = relay->open(why);
    if (!pair)
        return incomplete(relay->name() + ": " + why, false);
    const std::vector<StreamOutcome> outcomes =
        runStreams({{pair->device.get(), pair->server, bytes, kDeviceSeed, std::nullopt},
                    {pair->server, pair->device.get(), bytes, kServerSeed, std::nullopt}},
                   limitFor(2 * bytes), m_settings.sizes.patience);
    relay->close(*pair);
    bool complete = true;
    for (const StreamOutcome& outcome : outcomes) {
        if (outcome.failure.empty())
            continue;
        complete = false;
        incomplete("both ways at once: " + outcome.failure, outcome.timedOut);
    }
    record("memory.both_ways_MBps",
           outcomes[0].megabytesPerSecond() + outcomes[1].megabytesPerSecond(), "MB/s");
    // A peak after traffic that stopped short says little about the full amount.
    if (const std::optional<double> peak = relay->peakMiB())
        record(complete ? "memory.both_ways_peak_MiB" : "memory.both_ways_peak_incomplete_MiB",
               *peak, "MiB");
}

void Runner::peakAfterSlowReader() {
    const Sizes& sizes = m_settings.sizes;
    const std::unique_ptr<RelayProcess> relay = startRelay(true);
    if (!relay)
        return;
    std::fprintf(stderr, "%s: %llu bytes to a slow reader\n", relay->name().c_str(),
                 static_cast<unsigned long long>(sizes.heldBack));
    std::string why;
    std::optional<Pair> pair = relay->open(why);
    if (!pair)
        return incomplete(relay->name() + ": " + why, false);
    // 64 KiB every 100 ms: about 0.65 MB/s, far below what the server sends.
    const SlowStart slow{std::size_t{64} * 1024, std::chrono::milliseconds(100), sizes.slowLongest};
    const StreamOutcome outcome =
        runStreams({{pair->server, pair->device.get(), sizes.heldBack, kServerSeed, slow}},
                   limitFor(sizes.heldBack) + sizes.slowLongest, sizes.patience)
            .front();
    relay->close(*pair);
    if (!outcome.failure.empty())
        incomplete("slow reader: " + outcome.failure, outcome.timedOut);
    record("memory.held_back_MiB", static_cast<double>(outcome.heldBack) / (1024 * 1024), "MiB");
    if (const std::optional<double> peak = relay->peakMiB())
        record(outcome.failure.empty() ? "memory.slow_reader_peak_MiB"
                                       : "memory.slow_reader_peak_incomplete_MiB",
               *peak, "MiB");
}

void Runner::ratio(const std::string& key, const std::string& over, const std::string& under) {
    const auto top = m_results.values.find(over);
    const auto bottom = m_results.values.find(under);
    if (top != m_results.values.end() && bottom != m_results.values.end() && bottom->second > 0)
        m_results.values[key] = top->second / bottom->second;
}

} // namespace

const std::vector<std::string>& MeasurementNames() {
    static const std::vector<std::string> names{"throughput", "socat-x", "rtt",
                                                "stop",       "memory",  "held-back"};
    return names;
}

RunResults RunMeasurements(const Settings& settings) {
    return Runner(settings).run();
}
