#include "FaultRun.h"

#include "RoundTrips.h"
#include "Scenario.h"
#include "Stats.h"

namespace {

constexpr int kLatencyMs = 50;
constexpr int kRateKBps = 2000;
constexpr std::uint64_t kRateSeconds = 4;

std::string faults(const std::string& line) {
    return "\n[Faults]\nSeed=1\nFault1=" + line + '\n';
}

// Round trips through the relay with these settings; their median, or nothing.
std::optional<double> medianRoundTrip(Scenario& scenario, const std::string& settings,
                                      const std::string& key) {
    std::unique_ptr<RelayProcess> relay = scenario.startRelay(false, settings);
    if (!relay)
        return std::nullopt;
    std::string why;
    std::optional<Pair> pair = relay->open(why);
    if (!pair) {
        scenario.ledger().incomplete(key + ": " + why, false);
        return std::nullopt;
    }
    const RoundTripOutcome outcome = measureRoundTrips(
        pair->device.get(), pair->server, scenario.sizes().roundTrips, scenario.sizes().patience);
    relay->close(*pair);
    if (!outcome.failure.empty()) {
        scenario.ledger().incomplete(key + " round trips: " + outcome.failure, outcome.timedOut);
        return std::nullopt;
    }
    scenario.ledger().record(key + ".rtt_p50_us", Percentile(outcome.micros, 50), "us");
    scenario.ledger().record(key + ".rtt_p99_us", Percentile(outcome.micros, 99), "us");
    return Percentile(outcome.micros, 50);
}

void throughputEachWay(Scenario& scenario, const std::string& settings, const std::string& key,
                       const Pattern& devicePattern, const Pattern& serverPattern) {
    std::unique_ptr<RelayProcess> relay = scenario.startRelay(false, settings);
    if (!relay)
        return;
    for (const bool towardServer : {true, false}) {
        const std::string direction = towardServer ? "device_to_server" : "server_to_device";
        const std::optional<TransferOutcome> outcome =
            scenario.transfer(*relay,
                              Traffic(towardServer, scenario.sizes().throughput,
                                      towardServer ? &devicePattern : &serverPattern),
                              key + ' ' + direction);
        if (outcome)
            scenario.ledger().record(key + '.' + direction + "_MBps",
                                     outcome->stream.megabytesPerSecond(), "MB/s");
    }
}

} // namespace

void MeasureFaults(Scenario& scenario) {
    const Pattern devicePattern(kDeviceSeed);
    const Pattern serverPattern(kServerSeed);
    Ledger& ledger = scenario.ledger();
    const std::string idle = faults("hold device=#999999999 both name=idle");

    std::fprintf(stderr, "faults: none, and one that acts on nothing\n");
    const std::optional<double> plain = medianRoundTrip(scenario, {}, "faults_none");
    medianRoundTrip(scenario, idle, "faults_idle");
    throughputEachWay(scenario, {}, "faults_none", devicePattern, serverPattern);
    throughputEachWay(scenario, idle, "faults_idle", devicePattern, serverPattern);

    std::fprintf(stderr, "faults: latency %d ms toward the device\n", kLatencyMs);
    const std::optional<double> delayed = medianRoundTrip(
        scenario, faults("latency link toward-device delay=" + std::to_string(kLatencyMs)),
        "faults_latency");
    if (plain && delayed) {
        ledger.record("faults_latency.set_ms", kLatencyMs, "ms");
        ledger.record("faults_latency.added_p50_ms", (*delayed - *plain) / 1000, "ms");
    }

    std::fprintf(stderr, "faults: bandwidth %d kB/s toward the device\n", kRateKBps);
    if (std::unique_ptr<RelayProcess> relay = scenario.startRelay(
            false, faults("bandwidth link toward-device rate=" + std::to_string(kRateKBps)))) {
        const std::optional<TransferOutcome> outcome = scenario.transfer(
            *relay, Traffic(false, std::uint64_t{kRateKBps} * 1000 * kRateSeconds, &serverPattern),
            "bandwidth server_to_device");
        if (outcome) {
            ledger.record("faults_bandwidth.set_kBps", kRateKBps, "kB/s");
            ledger.record("faults_bandwidth.measured_kBps",
                          outcome->stream.megabytesPerSecond() * 1000, "kB/s");
        }
    }

    std::fprintf(stderr, "faults: stop clicks while a 10-minute latency holds a flood back\n");
    if (std::unique_ptr<RelayProcess> relay =
            scenario.startRelay(true, faults("latency link toward-device delay=600000"))) {
        StopClickPlan plan(scenario.sizes().clicks, scenario.sizes().floodMillis,
                           scenario.sizes().patience);
        plan.heldTowardDevice = true;
        scenario.stopClicks(*relay, plan, "stop_faults_latency");
    }
}
