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
               ? static_cast<double>(outcome.received / kMessageSize) / outcome.seconds
               : 0;
}

void messageRates(Scenario& scenario, const Pattern& pattern) {
    Ledger& ledger = scenario.ledger();
    Traffic traffic(true, kMostBytes, &pattern);
    traffic.writeSize = kMessageSize;
    traffic.sendFor = scenario.sizes().tinyFor;
    {
        SocatPath socat;
        if (const std::optional<TransferOutcome> outcome =
                scenario.transfer(socat, traffic, "16-byte messages"))
            ledger.record("tiny.socat_msgps", messagesPerSecond(outcome->stream), "msg/s");
    }
    for (const bool showHex : {false, true}) {
        const std::string path = showHex ? "relay_hex_on" : "relay_hex_off";
        std::unique_ptr<RelayProcess> relay;
        scenario.onRelay(relay, showHex, [&](RelayProcess& on) {
            if (const std::optional<TransferOutcome> outcome =
                    scenario.transfer(on, traffic, "16-byte messages"))
                ledger.record("tiny." + path + "_msgps", messagesPerSecond(outcome->stream),
                              "msg/s");
        });
        ledger.ratio("tiny." + path + "_vs_socat", "tiny." + path + "_msgps", "tiny.socat_msgps");
    }
}

void towardStalledServer(Scenario& scenario, const Pattern& pattern) {
    Ledger& ledger = scenario.ledger();
    const Sizes& sizes = scenario.sizes();
    Traffic traffic(true, sizes.tinyStalled, &pattern);
    traffic.writeSize = kMessageSize;
    traffic.stall = sizes.stall;
    traffic.writesPerSecond = kPacedMessagesPerSecond;
    const std::string label = "16-byte messages at 50,000/s to a server that reads nothing for " +
                              std::to_string(sizes.stall.count()) + " ms";
    {
        SocatPath socat;
        std::optional<double> peak;
        const std::optional<TransferOutcome> outcome =
            scenario.transfer(socat, traffic, label, [&] { peak = socat.peakMiB(); });
        if (outcome)
            ledger.record("tiny_stalled.socat_s", outcome->stream.seconds, "s");
        if (peak)
            ledger.record("tiny_stalled.socat_peak_MiB", *peak, "MiB");
    }
    for (const bool showHex : {false, true}) {
        const std::string path = showHex ? "relay_hex_on" : "relay_hex_off";
        std::unique_ptr<RelayProcess> relay;
        scenario.onRelay(relay, showHex, [&](RelayProcess& on) {
            const std::optional<TransferOutcome> outcome = scenario.transfer(on, traffic, label);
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
    }
}

} // namespace

void MeasureTinyBlocks(Scenario& scenario) {
    const Pattern pattern(kDeviceSeed);
    messageRates(scenario, pattern);
    towardStalledServer(scenario, pattern);
}
