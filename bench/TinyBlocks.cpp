#include "TinyBlocks.h"

#include "ProcessStatus.h"
#include "Scenario.h"
#include "SocatPath.h"

namespace {

using std::chrono::milliseconds;

constexpr std::size_t kMessageSize = 16;
// More than any device sends in the time given; the time ends the sending.
constexpr std::uint64_t kMostBytes = std::uint64_t{1} << 30;
// The pace of the device toward a stalled server: a relay that keeps up reads every message
// by itself, so its queue holds as many blocks as messages (sent as fast as they go, messages
// would merge into large reads and hide what blocks cost).
constexpr double kPacedMessagesPerSecond = 50'000;

double messagesPerSecond(const StreamOutcome& outcome) {
    return outcome.seconds > 0
               ? static_cast<double>(outcome.received) / kMessageSize / outcome.seconds
               : 0;
}

Traffic ratesTraffic(const Sizes& sizes, const Pattern& pattern) {
    Traffic traffic(true, kMostBytes, &pattern);
    traffic.writeSize = kMessageSize;
    traffic.sendFor = sizes.tinyFor;
    return traffic;
}

Traffic stalledTraffic(const Sizes& sizes, const Pattern& pattern) {
    Traffic traffic(true, sizes.tinyStalled, &pattern);
    traffic.writeSize = kMessageSize;
    traffic.stall = sizes.stall;
    traffic.writesPerSecond = kPacedMessagesPerSecond;
    return traffic;
}

std::string stalledLabel(const Sizes& sizes) {
    return "16-byte messages at 50,000/s to a server that reads nothing for " +
           std::to_string(sizes.stall.count()) + " ms";
}

void throughSocat(Scenario& scenario, const Pattern& pattern) {
    Ledger& ledger = scenario.ledger();
    const Sizes& sizes = scenario.sizes();
    SocatPath socat;
    if (const std::optional<TransferOutcome> outcome =
            scenario.transfer(socat, ratesTraffic(sizes, pattern), "16-byte messages"))
        ledger.record("tiny.socat_msgps", messagesPerSecond(outcome->stream), "msg/s");
    std::optional<double> peak;
    const std::optional<TransferOutcome> outcome =
        scenario.transfer(socat, stalledTraffic(sizes, pattern), stalledLabel(sizes),
                          [&] { peak = socat.peakMiB(); });
    if (outcome)
        ledger.record("tiny_stalled.socat_s", outcome->stream.seconds, "s");
    if (peak)
        ledger.record("tiny_stalled.socat_peak_MiB", *peak, "MiB");
}

// A fresh relay toward the stalled server first, for its peak memory; then the rate on the same
// relay, which a peak no longer matters to.
void throughRelay(Scenario& scenario, const Pattern& pattern, bool showHex) {
    Ledger& ledger = scenario.ledger();
    const Sizes& sizes = scenario.sizes();
    const std::string path = showHex ? "relay_hex_on" : "relay_hex_off";
    std::unique_ptr<RelayProcess> relay;
    scenario.onRelay(relay, showHex, [&](RelayProcess& on) {
        const std::optional<TransferOutcome> outcome =
            scenario.transfer(on, stalledTraffic(sizes, pattern), stalledLabel(sizes));
        if (!outcome)
            return;
        const bool complete = outcome->stream.failure.empty();
        ledger.record("tiny_stalled." + path + "_s", outcome->stream.seconds, "s");
        if (!WaitUntilQuiet(on.pid(), milliseconds(500), milliseconds(60'000)))
            ledger.note(on.name() + " was still busy a minute after the tiny blocks arrived");
        if (const std::optional<double> peak = on.peakMiB())
            ledger.record("tiny_stalled." + path +
                              (complete ? "_peak_MiB" : "_peak_incomplete_MiB"),
                          *peak, "MiB");
    });
    scenario.onRelay(relay, showHex, [&](RelayProcess& on) {
        if (const std::optional<TransferOutcome> outcome =
                scenario.transfer(on, ratesTraffic(sizes, pattern), "16-byte messages"))
            ledger.record("tiny." + path + "_msgps", messagesPerSecond(outcome->stream), "msg/s");
    });
    ledger.ratio("tiny." + path + "_vs_socat", "tiny." + path + "_msgps", "tiny.socat_msgps");
}

} // namespace

void MeasureTinyBlocks(Scenario& scenario) {
    const Pattern pattern(kDeviceSeed);
    throughSocat(scenario, pattern);
    for (const bool showHex : scenario.hexSettings())
        throughRelay(scenario, pattern, showHex);
}
