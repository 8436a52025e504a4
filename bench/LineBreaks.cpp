/*
 * Sends a stream of line breaks through socat for a baseline, then through the relay once per hex
 * setting. On the relay it checks for surplus bytes, waits for the process to go quiet and then
 * reads the peak memory, so that layout work done after the last byte counts too. Stop clicks
 * under the same kind of traffic follow.
 */
#include "LineBreaks.h"

#include "ProcessStatus.h"
#include "Scenario.h"
#include "SocatPath.h"

#include <poll.h>
#include <sys/socket.h>

namespace {

using std::chrono::milliseconds;

// How long the relay may go on laying out pane lines after the last byte reached the server.
constexpr milliseconds kSettleLongest{120'000};

// Bytes that arrive on the server end after the stream was complete: a relay that repeated
// bytes. A stream of one repeated byte shows no other sign of it.
bool moreArrives(int server) {
    // Waits up to 200 ms. MSG_PEEK leaves the byte in the socket's queue, and an end of stream
    // gives 0 from recv, so it does not count as a surplus byte.
    pollfd waiting{server, POLLIN, 0};
    if (::poll(&waiting, 1, 200) != 1)
        return false;
    char byte = 0;
    return ::recv(server, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 1;
}

void throughRelay(Scenario& scenario, RelayProcess& relay, const Traffic& traffic,
                  const std::string& path) {
    Ledger& ledger = scenario.ledger();
    const std::optional<TransferOutcome> outcome = scenario.transfer(relay, traffic, "line breaks");
    if (!outcome)
        return;
    ledger.record("line_breaks." + path + "_MBps", outcome->stream.megabytesPerSecond(), "MB/s");
    const bool complete = outcome->stream.failure.empty();
    // Asked only after a complete stream: after one that stopped short, late bytes could simply be
    // its own remainder.
    if (complete && moreArrives(relay.link(milliseconds(0)))) {
        ledger.incomplete(relay.name() + ": more line breaks reached the server than were sent",
                          false);
        return;
    }
    const Clock::time_point arrived = Clock::now();
    // A relay still busy after 120 s earns a note; the settle time and the peak are recorded all
    // the same.
    if (!WaitUntilQuiet(relay.pid(), milliseconds(500), kSettleLongest))
        ledger.note(relay.name() + " was still busy " +
                    std::to_string(kSettleLongest.count() / 1000) +
                    " s after the line breaks arrived");
    ledger.record("line_breaks." + path + "_settle_s",
                  std::chrono::duration<double>(Clock::now() - arrived).count(), "s");
    // The peak of a stream that stopped short goes under a key of its own, so it cannot pass for
    // the figure of the full amount.
    if (const std::optional<double> peak = relay.peakMiB())
        ledger.record("line_breaks." + path + (complete ? "_peak_MiB" : "_peak_incomplete_MiB"),
                      *peak, "MiB");
}

} // namespace

void MeasureLineBreaks(Scenario& scenario) {
    const Sizes& sizes = scenario.sizes();
    Ledger& ledger = scenario.ledger();
    const Pattern lineBreaks = Pattern::repeating('\n');
    const Traffic traffic(true, sizes.lineBreaks, &lineBreaks);
    {
        SocatPath socat;
        // Kept outside the callback, so the peak can be recorded even when the transfer gives no
        // outcome.
        std::optional<double> socatPeak;
        const std::optional<TransferOutcome> outcome =
            scenario.transfer(socat, traffic, "line breaks", [&] { socatPeak = socat.peakMiB(); });
        if (outcome)
            ledger.record("line_breaks.socat_MBps", outcome->stream.megabytesPerSecond(), "MB/s");
        if (socatPeak)
            ledger.record("line_breaks.socat_peak_MiB", *socatPeak, "MiB");
    }
    for (const bool showHex : scenario.hexSettings()) {
        const std::string hex = showHex ? "hex_on" : "hex_off";
        // Both calls below share this pointer, and each hex setting begins with an empty one.
        std::unique_ptr<RelayProcess> relay;
        scenario.onRelay(relay, showHex, [&](RelayProcess& on) {
            throughRelay(scenario, on, traffic, "relay_" + hex);
        });
        StopClickPlan plan(sizes.clicks, sizes.floodMillis, sizes.patience);
        plan.lineBreaks = true;
        plan.serverAnswers = false;
        scenario.onRelay(relay, showHex, [&](RelayProcess& on) {
            scenario.stopClicks(on, plan, "stop_line_breaks_" + hex);
        });
        // The socat figure must be in the ledger by now: 150 MB/s against socat's 600 gives 0.25,
        // and without a socat figure there is no ratio.
        ledger.ratio("line_breaks.relay_" + hex + "_vs_socat", "line_breaks.relay_" + hex + "_MBps",
                     "line_breaks.socat_MBps");
    }
}
