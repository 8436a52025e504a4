/*
 * Measures what the relay's fault settings cost and how close their effect comes to the values
 * set. Relays are started one after another: without faults, with a fault that acts on nothing,
 * with a latency, with a bandwidth limit, and with a latency that holds back a flood during stop
 * clicks. The first three go through measureRelay, whose median lets the latency run be compared
 * with the plain one. A relay that does not start costs only the figures that depend on it.
 */
#include "FaultRun.h"

#include "RoundTrips.h"
#include "Scenario.h"
#include "Stats.h"

#include <algorithm>

namespace {

constexpr int kLatencyMs = 50;
constexpr int kRateKBps = 2000;
// The bandwidth run sends 2000 * 1000 * 4 = 8,000,000 bytes, four seconds' worth at the set rate,
// or the scenario's throughput size if that is smaller.
constexpr std::uint64_t kRateSeconds = 4;

std::string faults(const std::string& line) {
    return "\n[Faults]\nSeed=1\nFault1=" + line + '\n';
}

// Round trips, and throughput each way when asked, through one relay with these settings;
// the round trips' median, or nothing.
std::optional<double> measureRelay(Scenario& scenario, const std::string& settings,
                                   const std::string& key, const Pattern* devicePattern = nullptr,
                                   const Pattern* serverPattern = nullptr) {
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
    // Failed round trips end the whole measurement, transfers included. A transfer that gives no
    // outcome only loses its own figure, and the median is still returned.
    if (!outcome.failure.empty()) {
        scenario.ledger().incomplete(key + " round trips: " + outcome.failure, outcome.timedOut);
        return std::nullopt;
    }
    scenario.ledger().record(key + ".rtt_p50_us", Percentile(outcome.micros, 50), "us");
    scenario.ledger().record(key + ".rtt_p99_us", Percentile(outcome.micros, 99), "us");
    for (const bool towardServer : {true, false}) {
        // The latency run passes no patterns, so it stops here with the round trips alone.
        if (!devicePattern || !serverPattern)
            break;
        const std::string direction = towardServer ? "device_to_server" : "server_to_device";
        const std::optional<TransferOutcome> transfer =
            scenario.transfer(*relay,
                              Traffic(towardServer, scenario.sizes().throughput,
                                      towardServer ? devicePattern : serverPattern),
                              key + ' ' + direction);
        if (transfer)
            scenario.ledger().record(key + '.' + direction + "_MBps",
                                     transfer->stream.megabytesPerSecond(), "MB/s");
    }
    return Percentile(outcome.micros, 50);
}

} // namespace

void MeasureFaults(Scenario& scenario) {
    const Pattern devicePattern(kDeviceSeed);
    const Pattern serverPattern(kServerSeed);
    Ledger& ledger = scenario.ledger();
    const std::string idle = faults("hold device=#999999999 both name=idle");

    std::fprintf(stderr, "faults: none, and one that acts on nothing\n");
    const std::optional<double> plain =
        measureRelay(scenario, {}, "faults_none", &devicePattern, &serverPattern);
    // Set beside the plain run, these figures show the cost of merely having a fault configured.
    measureRelay(scenario, idle, "faults_idle", &devicePattern, &serverPattern);

    std::fprintf(stderr, "faults: latency %d ms toward the device\n", kLatencyMs);
    const std::optional<double> delayed = measureRelay(
        scenario, faults("latency link toward-device delay=" + std::to_string(kLatencyMs)),
        "faults_latency");
    // The delay acts in one direction, so a round trip meets it once. Medians of 120 and 50,120
    // microseconds, for instance, give 50 ms added.
    if (plain && delayed) {
        ledger.record("faults_latency.set_ms", kLatencyMs, "ms");
        ledger.record("faults_latency.added_p50_ms", (*delayed - *plain) / 1000, "ms");
    }

    std::fprintf(stderr, "faults: bandwidth %d kB/s toward the device\n", kRateKBps);
    // The relay lives only inside this if, so it is gone before the next one starts.
    if (std::unique_ptr<RelayProcess> relay = scenario.startRelay(
            false, faults("bandwidth link toward-device rate=" + std::to_string(kRateKBps)))) {
        const std::optional<TransferOutcome> outcome =
            scenario.transfer(*relay,
                              Traffic(false,
                                      std::min(std::uint64_t{kRateKBps} * 1000 * kRateSeconds,
                                               scenario.sizes().throughput),
                                      &serverPattern),
                              "bandwidth server_to_device");
        if (outcome) {
            ledger.record("faults_bandwidth.set_kBps", kRateKBps, "kB/s");
            // Turned into the unit of the set rate: 1.95 MB/s is recorded as 1950 kB/s.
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
