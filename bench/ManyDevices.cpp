#include "ManyDevices.h"

#include "Crowd.h"
#include "ProcessStatus.h"
#include "RoundTrips.h"
#include "Scenario.h"
#include "Stats.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

namespace {

using std::chrono::milliseconds;

// Descriptors the benchmark and the relay need besides one per device each.
constexpr rlim_t kSpareDescriptors = 256;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// As many of the planned devices as the descriptor limit lets both the benchmark and the relay
// (which inherits the limit) hold.
int affordableDevices(Ledger& ledger, int planned) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= static_cast<rlim_t>(planned) + kSpareDescriptors)
        return planned;
    const int affordable = limit.rlim_cur > kSpareDescriptors
                               ? static_cast<int>(limit.rlim_cur - kSpareDescriptors)
                               : 0;
    ledger.note("the descriptor limit (" + std::to_string(limit.rlim_cur) + ") allows only " +
                std::to_string(affordable) + " devices");
    return affordable;
}

void recordCrowd(Ledger& ledger, const std::string& prefix, const std::string& path,
                 const CrowdOutcome& outcome, int devices) {
    ledger.record(prefix + "connected", outcome.connected, "");
    ledger.record(prefix + "delivered", outcome.delivered, "");
    if (outcome.allConnectedSeconds)
        ledger.record(prefix + "all_connected_s", *outcome.allConnectedSeconds, "s");
    if (outcome.allDeliveredSeconds)
        ledger.record(prefix + "all_delivered_s", *outcome.allDeliveredSeconds, "s");
    else if (outcome.failure.empty())
        ledger.note("gave up: " + std::to_string(outcome.delivered) + " of " +
                    std::to_string(devices) + " blocks reached the server within " +
                    std::to_string(static_cast<int>(outcome.seconds)) + " s (" + path + ")");
    if (!outcome.failure.empty())
        ledger.incomplete(path + " with many devices: " + outcome.failure, false);
}

void straightToServer(Scenario& scenario, int devices) {
    std::fprintf(stderr, "direct: %d devices at once\n", devices);
    Crowd crowd(devices);
    Fd listener = listenLoopback(4096);
    if (!listener.valid())
        return scenario.ledger().failure("no listener for the devices");
    const CrowdOutcome outcome = crowd.connect(boundPort(listener.get()), BlockArrival::Listener,
                                               listener.get(), scenario.sizes().devicesLongest);
    recordCrowd(scenario.ledger(), "devices.direct_", "direct", outcome, devices);
}

// Until the relay holds no more sockets than it did before devices came; false when it still
// does after the wait.
bool socketsLetGo(RelayProcess& relay, int socketsBefore, Clock::duration wait) {
    const Clock::time_point deadline = Clock::now() + wait;
    std::optional<int> sockets = SocketCount(relay.pid());
    while (sockets && *sockets > socketsBefore && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
        sockets = SocketCount(relay.pid());
    }
    return sockets && *sockets <= socketsBefore;
}

// The round trip of a lone device on the fresh relay, before the crowd comes: what the round
// trip among idle devices is held against. The device leaves again before the crowd comes.
void roundTripAlone(Scenario& scenario, RelayProcess& relay, int link, int socketsBefore) {
    Ledger& ledger = scenario.ledger();
    const Sizes& sizes = scenario.sizes();
    std::fprintf(stderr, "relay: %d round trips of a lone device\n", sizes.roundTrips);
    {
        const Fd device = relay.connectDevice(sizes.patience);
        if (!device.valid())
            return ledger.incomplete("devices: a lone device could not connect", false);
        useBoundedCalls(device.get());
        const RoundTripOutcome outcome =
            measureRoundTrips(device.get(), link, sizes.roundTrips, sizes.patience);
        if (!outcome.failure.empty())
            return ledger.incomplete("devices, lone device: " + outcome.failure, outcome.timedOut);
        ledger.record("devices.alone_rtt_p50_us", Percentile(outcome.micros, 50), "us");
        ledger.record("devices.alone_rtt_p99_us", Percentile(outcome.micros, 99), "us");
    }
    if (!socketsLetGo(relay, socketsBefore, sizes.patience))
        ledger.note("the relay still held the lone device's socket before the others came");
}

// The round trip of the first device's block while all others stay idle: the server's blocks
// go to the device that connected first, so that is the one that can see its echo.
void roundTripOfOne(Scenario& scenario, Crowd& crowd, int link) {
    Ledger& ledger = scenario.ledger();
    const Sizes& sizes = scenario.sizes();
    std::string why;
    bool timedOut = false;
    const std::optional<int> first = crowd.findFirst(link, sizes.patience, why, timedOut);
    if (!first)
        return ledger.incomplete("devices: " + why, timedOut);
    const int device = crowd.device(*first);
    useBoundedCalls(device);
    std::fprintf(stderr, "relay: %d round trips of device %d among %d\n", sizes.roundTrips, *first,
                 crowd.size());
    const RoundTripOutcome outcome =
        measureRoundTrips(device, link, sizes.roundTrips, sizes.patience);
    if (!outcome.failure.empty())
        return ledger.incomplete("devices round trips: " + outcome.failure, outcome.timedOut);
    ledger.record("devices.rtt_p50_us", Percentile(outcome.micros, 50), "us");
    ledger.record("devices.rtt_p99_us", Percentile(outcome.micros, 99), "us");
}

// All devices leave at once; the relay must let go of every one of them: its sockets go back
// to what it held before they came, and a new device then gets the server's blocks.
void allLeave(Scenario& scenario, RelayProcess& relay, Crowd& crowd, int link, int socketsBefore) {
    Ledger& ledger = scenario.ledger();
    const Clock::time_point left = Clock::now();
    crowd.leave();
    const bool letGo = socketsLetGo(relay, socketsBefore, std::chrono::seconds(30));
    if (!relay.running())
        return ledger.incomplete(relay.name() + " ended after all devices left", false);
    if (letGo)
        ledger.record("devices.all_left_s", secondsSince(left), "s");
    else
        ledger.note("the relay still held " +
                    std::to_string(SocketCount(relay.pid()).value_or(-1)) +
                    " sockets 30 s after all devices left (" + std::to_string(socketsBefore) +
                    " before they came)");
    std::string why;
    if (!crowd.newcomerIsServed(relay, link, scenario.sizes().patience, why))
        ledger.incomplete("devices: " + why, false);
}

void throughRelay(Scenario& scenario, int devices) {
    Ledger& ledger = scenario.ledger();
    const std::unique_ptr<RelayProcess> relay = scenario.startRelay(true);
    if (!relay)
        return;
    const int link = relay->link(milliseconds(0));
    const int socketsBefore = SocketCount(relay->pid()).value_or(0);
    if (const std::optional<double> idle = relay->residentMiB())
        ledger.record("devices.idle_resident_MiB", *idle, "MiB");
    roundTripAlone(scenario, *relay, link, socketsBefore);
    std::fprintf(stderr, "%s: %d devices at once\n", relay->name().c_str(), devices);
    Crowd crowd(devices);
    const CrowdOutcome outcome =
        crowd.connect(relay->port(), BlockArrival::Link, link, scenario.sizes().devicesLongest);
    recordCrowd(ledger, "devices.", relay->name(), outcome, devices);
    if (const std::optional<double> resident = relay->residentMiB())
        ledger.record("devices.resident_MiB", *resident, "MiB");
    if (const std::optional<double> peak = relay->peakMiB())
        ledger.record("devices.peak_MiB", *peak, "MiB");
    if (!outcome.failure.empty())
        return;
    if (outcome.delivered > 0)
        roundTripOfOne(scenario, crowd, link);
    // Devices that never got their block through may still sit in the relay's accept queue
    // and be taken after the newcomer; only a crowd that was served whole shows the list.
    if (outcome.delivered == devices)
        allLeave(scenario, *relay, crowd, link, socketsBefore);
    else
        crowd.leave();
    if (!relay->running())
        ledger.failure(relay->name() + " ended; its output is in " + relay->logPath());
}

} // namespace

void MeasureManyDevices(Scenario& scenario) {
    const int devices = affordableDevices(scenario.ledger(), scenario.sizes().devices);
    if (devices <= 0)
        return;
    straightToServer(scenario, devices);
    throughRelay(scenario, devices);
}
