/*
 * Runs the wanted measurements one after another and returns all they found. Each takes a path
 * (socat, a direct connection, the relay with its window or the headless service), drives traffic
 * through it and records figures in one shared ledger. A measurement that fails leaves a failure
 * or a note there, and the run goes on to the next. The ratios come last, because they are worked
 * out from figures the earlier steps stored.
 */
#include "Measurements.h"

#include "ControlRun.h"
#include "DirectPath.h"
#include "FaultRun.h"
#include "LineBreaks.h"
#include "ManyDevices.h"
#include "RecordingRun.h"
#include "RoundTrips.h"
#include "Scenario.h"
#include "SocatPath.h"
#include "Stats.h"
#include "TinyBlocks.h"

#include <QTemporaryDir>

#include <cstdio>

namespace {

// The measurements of large blocks, round trips and stop clicks, then each traffic shape of its
// own (line breaks, tiny blocks, many devices, recording on).
class Runner {
public:
    explicit Runner(const Settings& settings) : m_scenario(settings, m_ledger) {}

    RunResults run();

private:
    void throughput(Path& path, std::uint64_t bytes);
    void oneWay(Path& path, std::uint64_t bytes, bool towardServer);
    void roundTrips(Path& path);
    void requests(Path& path);
    void serviceThroughput();
    void peakAfterBothWays();
    void peakAfterSlowReader();
    void ratios();

    // Declared before m_scenario, which is handed the ledger when it is built: members are
    // constructed in this order and destroyed in reverse, so the ledger outlives the scenario.
    Ledger m_ledger;
    Scenario m_scenario;
    // Each sending side has its own pattern. Traffic and Stream take pointers to them, so the
    // patterns live as long as the runner.
    const Pattern m_devicePattern{kDeviceSeed};
    const Pattern m_serverPattern{kServerSeed};
};

RunResults Runner::run() {
    const Sizes& sizes = m_scenario.sizes();
    if (m_scenario.wanted("throughput") || m_scenario.wanted("rtt")) {
        SocatPath socat;
        if (m_scenario.wanted("throughput"))
            throughput(socat, sizes.throughput);
        if (m_scenario.wanted("rtt"))
            roundTrips(socat);
    }
    // The same requests over three paths in one run, so that ratios() can hold the relay against
    // socat and against the service. The service has a pointer of its own, apart from the windowed
    // relay's.
    if (m_scenario.wanted("requests")) {
        SocatPath socat;
        requests(socat);
        std::unique_ptr<RelayProcess> relay;
        m_scenario.onRelay(relay, false, [&](RelayProcess& on) { requests(on); });
        std::unique_ptr<RelayProcess> service;
        m_scenario.onRelay(
            service, false, [&](RelayProcess& on) { requests(on); }, FrontEnd::Service);
    }
    if (m_scenario.wanted("socat-x")) {
        // Declared before the path, so the folder is removed only after the path that was given a
        // file in it is gone.
        const QTemporaryDir folder;
        SocatPath socat(folder.path().toStdString() + "/dump.txt");
        throughput(socat, sizes.socatHexDump);
    }
    if (m_scenario.wanted("rtt")) {
        DirectPath direct;
        roundTrips(direct);
    }
    for (const bool showHex : {false, true}) {
        // One pointer per hex setting, passed to each measurement of this pass; the next setting
        // begins with an empty one.
        std::unique_ptr<RelayProcess> relay;
        if (m_scenario.wanted("throughput"))
            for (const bool towardServer : {true, false})
                m_scenario.onRelay(relay, showHex, [&](RelayProcess& on) {
                    oneWay(on, sizes.throughput, towardServer);
                });
        if (m_scenario.wanted("rtt"))
            m_scenario.onRelay(relay, showHex, [&](RelayProcess& on) { roundTrips(on); });
        // The stop measurements below run with the hex display on only, so the first pass ends
        // here.
        if (!showHex)
            continue;
        // The variants below change copies of this plan, so a search text or idle devices set for
        // one do not carry over to the next.
        const StopClickPlan plan(sizes.clicks, sizes.floodMillis, sizes.patience);
        if (m_scenario.wanted("stop"))
            m_scenario.onRelay(relay, showHex,
                               [&](RelayProcess& on) { m_scenario.stopClicks(on, plan, "stop"); });
        if (m_scenario.wanted("find-bar")) {
            StopClickPlan withFindBar = plan;
            withFindBar.findText = "From";
            m_scenario.onRelay(relay, showHex, [&](RelayProcess& on) {
                m_scenario.stopClicks(on, withFindBar, "stop_find_bar");
            });
        }
        // Last on this relay: the connections window it opens stays open, over the panes.
        if (m_scenario.wanted("stop-devices")) {
            StopClickPlan withIdleDevices = plan;
            withIdleDevices.idleDevices = sizes.devices;
            withIdleDevices.serverAnswers = false;
            m_scenario.onRelay(relay, showHex, [&](RelayProcess& on) {
                m_scenario.stopClicks(on, withIdleDevices, "stop_devices");
            });
        }
    }
    if (m_scenario.wanted("service"))
        serviceThroughput();
    if (m_scenario.wanted("memory"))
        peakAfterBothWays();
    if (m_scenario.wanted("held-back"))
        peakAfterSlowReader();
    if (m_scenario.wanted("line-breaks"))
        MeasureLineBreaks(m_scenario);
    if (m_scenario.wanted("tiny"))
        MeasureTinyBlocks(m_scenario);
    if (m_scenario.wanted("devices"))
        MeasureManyDevices(m_scenario);
    if (m_scenario.wanted("recording"))
        MeasureRecording(m_scenario);
    if (m_scenario.wanted("faults"))
        MeasureFaults(m_scenario);
    if (m_scenario.wanted("control"))
        MeasureControl(m_scenario);
    // Must follow every measurement: a ratio whose figures are not in the ledger yet is left out
    // without a message.
    ratios();
    return m_ledger.results();
}

// One direction after the other, so the two do not compete; peakAfterBothWays() is the one that
// runs them together.
void Runner::throughput(Path& path, std::uint64_t bytes) {
    oneWay(path, bytes, true);
    oneWay(path, bytes, false);
}

// The key joins the path's name and the direction, as in socat.device_to_server_MBps. ratios()
// builds the same names by hand, so a change here must be made there too. Without an outcome no
// figure is recorded, and the ratios that need it drop out.
void Runner::oneWay(Path& path, std::uint64_t bytes, bool towardServer) {
    const std::string direction = towardServer ? "device_to_server" : "server_to_device";
    const std::optional<TransferOutcome> outcome = m_scenario.transfer(
        path, Traffic(towardServer, bytes, towardServer ? &m_devicePattern : &m_serverPattern),
        direction);
    if (outcome)
        m_ledger.record(KeyOf(path.name()) + '.' + direction + "_MBps",
                        outcome->stream.megabytesPerSecond(), "MB/s");
}

// Reports the median and the 99th percentile rather than a mean: with 1,000 trips, about 10 take
// longer than the p99 figure, and a few very slow ones hardly move the median.
void Runner::roundTrips(Path& path) {
    const Sizes& sizes = m_scenario.sizes();
    std::fprintf(stderr, "%s: %d round trips\n", path.name().c_str(), sizes.roundTrips);
    std::string why;
    std::optional<Pair> pair = path.open(why);
    if (!pair)
        return m_ledger.incomplete(path.name() + ": " + why, false);
    const RoundTripOutcome outcome =
        measureRoundTrips(pair->device.get(), pair->server, sizes.roundTrips, sizes.patience);
    // Closed before the outcome is judged, so a failed measurement gives up its connection as
    // well.
    path.close(*pair);
    if (!outcome.failure.empty())
        return m_ledger.incomplete(path.name() + " round trips: " + outcome.failure,
                                   outcome.timedOut);
    const std::string key = KeyOf(path.name());
    m_ledger.record(key + ".rtt_p50_us", Percentile(outcome.micros, 50), "us");
    m_ledger.record(key + ".rtt_p99_us", Percentile(outcome.micros, 99), "us");
}

// The headless service, its pane lines going to a file: no layout to pay for.
void Runner::serviceThroughput() {
    for (const bool showHex : {false, true}) {
        // Both directions are handed the same service pointer; the other hex setting starts from
        // an empty one.
        std::unique_ptr<RelayProcess> service;
        for (const bool towardServer : {true, false})
            m_scenario.onRelay(
                service, showHex,
                [&](RelayProcess& on) { oneWay(on, m_scenario.sizes().throughput, towardServer); },
                FrontEnd::Service);
    }
}

// A client's requests of 32 bytes, each answered before the next is sent, as a request/response
// protocol does: the rate shows every wait the relay adds, the slowest the longest of them.
void Runner::requests(Path& path) {
    const Sizes& sizes = m_scenario.sizes();
    std::fprintf(stderr, "%s: %d requests\n", path.name().c_str(), sizes.requests);
    std::string why;
    std::optional<Pair> pair = path.open(why);
    if (!pair)
        return m_ledger.incomplete(path.name() + ": " + why, false);
    // The clock starts once the connection is open and stops before it is closed, so neither step
    // lowers the rate.
    const Clock::time_point start = Clock::now();
    const RoundTripOutcome outcome =
        measureRoundTrips(pair->device.get(), pair->server, sizes.requests, sizes.patience);
    const std::chrono::duration<double> took = Clock::now() - start;
    path.close(*pair);
    if (!outcome.failure.empty())
        return m_ledger.incomplete(path.name() + " requests: " + outcome.failure, outcome.timedOut);
    const std::string key = KeyOf(path.name()) + ".requests_";
    // Answered requests over the whole time: 10,000 in 0.5 s give 20,000 per second. With one
    // request under way at a time, that matches a mean of about 50 us.
    m_ledger.record(key + "per_s", static_cast<double>(outcome.micros.size()) / took.count(),
                    "1/s");
    m_ledger.record(key + "mean_us", Mean(outcome.micros), "us");
    m_ledger.record(key + "p50_us", Percentile(outcome.micros, 50), "us");
    m_ledger.record(key + "p99_us", Percentile(outcome.micros, 99), "us");
    // The 100th percentile is the slowest single request.
    m_ledger.record(key + "max_us", Percentile(outcome.micros, 100), "us");
}

// Starts a relay of its own, because a peak never falls again: on a relay used before, earlier
// traffic could hide what this one adds. The idle peak is taken before the connection opens and
// serves as the baseline.
void Runner::peakAfterBothWays() {
    const Sizes& sizes = m_scenario.sizes();
    const std::uint64_t bytes = sizes.memoryEachWay;
    const std::unique_ptr<RelayProcess> relay = m_scenario.startRelay(true);
    if (!relay)
        return;
    std::fprintf(stderr, "%s: %llu bytes each way at once\n", relay->name().c_str(),
                 static_cast<unsigned long long>(bytes));
    if (const std::optional<double> peak = relay->peakMiB())
        m_ledger.record("memory.idle_peak_MiB", *peak, "MiB");
    std::string why;
    std::optional<Pair> pair = relay->open(why);
    if (!pair)
        return m_ledger.incomplete(relay->name() + ": " + why, false);
    // Each end sends its own pattern while it receives the other's. The time limit is worked out
    // for both amounts together, since the two streams share the relay: 1 GiB each way gets the
    // limit for 2 GiB.
    const std::vector<StreamOutcome> outcomes =
        runStreams({Stream(pair->device.get(), pair->server, bytes, &m_devicePattern),
                    Stream(pair->server, pair->device.get(), bytes, &m_serverPattern)},
                   LimitFor(2 * bytes), sizes.patience);
    relay->close(*pair);
    // One failed stream is enough to mark the peak as incomplete, but the loop goes on so that a
    // failure of the other is reported too.
    bool complete = true;
    for (const StreamOutcome& outcome : outcomes) {
        if (outcome.failure.empty())
            continue;
        complete = false;
        m_ledger.incomplete("both ways at once: " + outcome.failure, outcome.timedOut);
    }
    // The two rates are added: 300 MB/s one way and 250 the other are recorded as 550.
    m_ledger.record("memory.both_ways_MBps",
                    outcomes[0].megabytesPerSecond() + outcomes[1].megabytesPerSecond(), "MB/s");
    // A peak after traffic that stopped short says little about the full amount.
    if (const std::optional<double> peak = relay->peakMiB())
        m_ledger.record(complete ? "memory.both_ways_peak_MiB"
                                 : "memory.both_ways_peak_incomplete_MiB",
                        *peak, "MiB");
}

// Shows what the relay's memory does when the device reads far more slowly than the server sends.
// It too needs a relay of its own, as an earlier peak would cover this one.
void Runner::peakAfterSlowReader() {
    const Sizes& sizes = m_scenario.sizes();
    const std::unique_ptr<RelayProcess> relay = m_scenario.startRelay(true);
    if (!relay)
        return;
    std::fprintf(stderr, "%s: %llu bytes to a slow reader\n", relay->name().c_str(),
                 static_cast<unsigned long long>(sizes.heldBack));
    std::string why;
    std::optional<Pair> pair = relay->open(why);
    if (!pair)
        return m_ledger.incomplete(relay->name() + ": " + why, false);
    // 64 KiB every 100 ms: about 0.65 MB/s, far below what the server sends.
    const SlowStart slow{std::size_t{64} * 1024, std::chrono::milliseconds(100), sizes.slowLongest};
    Stream stream(pair->server, pair->device.get(), sizes.heldBack, &m_serverPattern);
    stream.slowStart = slow;
    // The slow phase may last up to slowLongest, so that time is added to the usual limit;
    // otherwise the slowness asked for here could itself run the transfer out of time.
    const StreamOutcome outcome =
        runStreams({stream}, LimitFor(sizes.heldBack) + sizes.slowLongest, sizes.patience).front();
    relay->close(*pair);
    if (!outcome.failure.empty())
        m_ledger.incomplete("slow reader: " + outcome.failure, outcome.timedOut);
    // Recorded even after a failure. The count is in bytes: 52,428,800 become 50 MiB.
    m_ledger.record("memory.held_back_MiB", static_cast<double>(outcome.heldBack) / (1024 * 1024),
                    "MiB");
    if (const std::optional<double> peak = relay->peakMiB())
        m_ledger.record(outcome.failure.empty() ? "memory.slow_reader_peak_MiB"
                                                : "memory.slow_reader_peak_incomplete_MiB",
                        *peak, "MiB");
}

// Divides figures by name, and those of measurements that did not run are passed over. For rates a
// ratio above 1 means faster than the reference; for the figures in microseconds it means slower.
void Runner::ratios() {
    for (const char* direction : {"device_to_server", "server_to_device"}) {
        // The reference for this direction. socat_x, the run that writes a dump, is held against
        // plain socat like the relay's paths.
        const std::string socat = std::string("socat.") + direction + "_MBps";
        for (const char* path :
             {"relay_hex_off", "relay_hex_on", "service_hex_off", "service_hex_on", "socat_x"})
            m_ledger.ratio(std::string(path) + '.' + direction + "_vs_socat",
                           std::string(path) + '.' + direction + "_MBps", socat);
    }
    for (const char* figure : {"requests_per_s", "requests_mean_us", "requests_p50_us",
                               "requests_p99_us", "requests_max_us"}) {
        for (const char* path : {"relay_hex_off", "service_hex_off"})
            m_ledger.ratio(std::string(path) + '.' + figure + "_vs_socat",
                           std::string(path) + '.' + figure, std::string("socat.") + figure);
        // What the window costs: the same relay without one, in the same run.
        m_ledger.ratio(std::string("relay_hex_off.") + figure + "_vs_service",
                       std::string("relay_hex_off.") + figure,
                       std::string("service_hex_off.") + figure);
    }
    for (const char* figure : {"rtt_p50_us", "rtt_p99_us"}) {
        for (const char* path : {"relay_hex_off", "relay_hex_on", "direct"})
            m_ledger.ratio(std::string(path) + '.' + figure + "_vs_socat",
                           std::string(path) + '.' + figure, std::string("socat.") + figure);
        // One device's round trip while the others are idle, against socat's and against a lone
        // device's on the same relay.
        m_ledger.ratio(std::string("devices.") + figure + "_vs_socat",
                       std::string("devices.") + figure, std::string("socat.") + figure);
        // For example, 120 us among the idle devices over 80 us alone gives 1.5, the cost of the
        // crowd.
        m_ledger.ratio(std::string("devices.") + figure + "_vs_alone",
                       std::string("devices.") + figure, std::string("devices.alone_") + figure);
    }
}

} // namespace

// Each name here is one that Runner::run() asks for, so a new measurement needs an entry in both
// places. The list is built on the first call and lives until the program ends, so the reference
// stays valid.
const std::vector<std::string>& MeasurementNames() {
    static const std::vector<std::string> names{
        "throughput", "socat-x",      "rtt",    "stop",    "find-bar",  "memory",
        "held-back",  "line-breaks",  "tiny",   "devices", "recording", "service",
        "requests",   "stop-devices", "faults", "control"};
    return names;
}

// The runner is a temporary: run() returns a copy of the results, which outlasts the ledger they
// came from.
RunResults RunMeasurements(const Settings& settings) {
    return Runner(settings).run();
}
