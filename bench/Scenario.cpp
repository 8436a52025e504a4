/*
 * Holds the steps the measurements share: getting a relay, moving one stream through a path, and
 * clicking stop. Problems go to the ledger instead of being thrown, so a caller sees only an empty
 * result or a dropped relay and can go on with the next measurement. The ledger's spoiled mark
 * links a failed measurement to the relay it ran on.
 */
#include "Scenario.h"

#include "Stats.h"

#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>

std::unique_ptr<RelayProcess> Scenario::startRelay(bool showHex, const std::string& moreSettings,
                                                   FrontEnd frontEnd) {
    std::fprintf(stderr, "starting the relay%s, hex display %s\n",
                 frontEnd == FrontEnd::Service ? " as a service" : "", showHex ? "on" : "off");
    std::string why;
    std::unique_ptr<RelayProcess> relay =
        RelayProcess::start(m_settings.relayExecutable, showHex, why, moreSettings, frontEnd);
    if (!relay)
        m_ledger.failure(why);
    else
        std::fprintf(stderr, "  relay pid %d\n", relay->pid());
    return relay;
}

// `showHex` and `frontEnd` count only when a relay has to be started; one passed in is used as it
// is. Resetting it here empties the caller's pointer, so the next call starts a fresh relay.
void Scenario::onRelay(std::unique_ptr<RelayProcess>& relay, bool showHex,
                       const std::function<void(RelayProcess&)>& measure, FrontEnd frontEnd) {
    if (!relay)
        relay = startRelay(showHex, {}, frontEnd);
    if (!relay)
        return;
    // Cleared first so that an earlier measurement's failure does not cost this relay its place.
    m_ledger.resetSpoiled();
    measure(*relay);
    if (!relay->running())
        m_ledger.failure(relay->name() + " ended during the run; its output is in " +
                         relay->logPath());
    if (m_ledger.spoiled() || !relay->running())
        relay.reset();
}

std::optional<TransferOutcome> Scenario::transfer(Path& path, const Traffic& traffic,
                                                  const std::string& label,
                                                  const std::function<void()>& beforeClose) {
    std::fprintf(stderr, "%s: %s, %llu bytes\n", path.name().c_str(), label.c_str(),
                 static_cast<unsigned long long>(traffic.bytes));
    std::string why;
    std::optional<Pair> pair = path.open(why);
    if (!pair) {
        m_ledger.incomplete(path.name() + ": " + why, false);
        return std::nullopt;
    }
    TransferOutcome outcome;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // The port is read while the socket is open; it stays 0 if the call fails.
    if (::getsockname(pair->device.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        outcome.devicePort = ntohs(address.sin_port);
    Stream stream(pair->device.get(), pair->server, traffic.bytes, traffic.pattern);
    stream.writeSize = traffic.writeSize;
    stream.sendFor = traffic.sendFor;
    stream.writesPerSecond = traffic.writesPerSecond;
    stream.stall = traffic.stall;
    // The stream is set up from device to server, so the other direction only needs its ends
    // exchanged.
    if (!traffic.towardServer)
        std::swap(stream.from, stream.to);
    // A planned stall or sending time is no slowness, so it extends the limit: 400 MB with a 5 s
    // stall gets 60 + 100 + 5 = 165 s.
    const Clock::duration limit =
        LimitFor(traffic.bytes) + traffic.stall + traffic.sendFor.value_or(Clock::duration{0});
    outcome.stream = runStreams({stream}, limit, sizes().patience).front();
    // Runs while the pair is still open, even after a failed stream, for figures that vanish on
    // closing, such as the peak memory of a socat process.
    if (beforeClose)
        beforeClose();
    path.close(*pair);
    if (!outcome.stream.failure.empty())
        m_ledger.incomplete(path.name() + " " + label + ": " + outcome.stream.failure +
                                " (a rate is of what arrived)",
                            outcome.stream.timedOut);
    return outcome;
}

void Scenario::stopClicks(RelayProcess& relay, const StopClickPlan& plan, const std::string& key) {
    if (!std::getenv("DISPLAY"))
        return m_ledger.note(key + " skipped: no X server (run the benchmark under xvfb-run)");
    std::fprintf(stderr, "%s: %d stop clicks (%s)\n", relay.name().c_str(), plan.clicks,
                 key.c_str());
    const StopClickOutcome outcome = measureStopClicks(relay, plan);
    if (!outcome.skipped.empty())
        return m_ledger.note(key + " skipped: " + outcome.skipped);
    // No return here: clicks measured before the failure still count, and a click that timed out
    // has left its wait among the delays.
    if (!outcome.failure.empty())
        m_ledger.incomplete(key + ": " + outcome.failure, outcome.timedOut);
    if (outcome.delays.empty())
        return;
    m_ledger.record(key + ".max_ms", Percentile(outcome.delays, 100), "ms");
    m_ledger.record(key + ".median_ms", Percentile(outcome.delays, 50), "ms");
    m_ledger.record(key + ".click_command_max_ms", Percentile(outcome.clickCommand, 100), "ms");
    m_ledger.record(key + ".clicks", static_cast<double>(outcome.delays.size()), "");
}

// A quarter of a microsecond per byte is 4 MB/s.
Clock::duration LimitFor(std::uint64_t bytes) {
    return std::chrono::seconds(60) + std::chrono::microseconds(bytes / 4);
}

// Hyphens are dropped and spaces become underscores: "socat -x" gives "socat_x".
std::string KeyOf(const std::string& pathName) {
    std::string key;
    for (const char c : pathName)
        if (c != '-')
            key += c == ' ' ? '_' : c;
    return key;
}
