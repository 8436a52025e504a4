// Measures tcp-device-relay against plain socat on loopback: throughput both ways with the hex
// display off and on, round-trip times, how fast a stop click is handled under load, peak
// memory, and the traffic shapes devices really produce (line-break floods, tiny blocks, many
// devices at once, recording on). Prints one table and one line of JSON; exits non-zero when
// any byte went astray, a connection ended when it should not, or a program would not start.
// Speeds are only printed, never judged by the exit status.

#include "Measurements.h"
#include "Report.h"
#include "Stats.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <sys/resource.h>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
// What the many-devices measurement may be asked for: both ends of every device's connection
// must fit within a usual hard descriptor limit.
constexpr int kMostDevices = 20000;

const char* const kUsage =
    "usage: relay_bench [--smoke | --quick] [--runs N] [--only NAME[,NAME...]] [--devices N]\n"
    "                   [--relay PATH]\n"
    "  --smoke   tiny sizes, about a second per measurement; line breaks and tiny blocks\n"
    "            with the hex display on only\n"
    "  --quick   sizes and counts divided by 8 (still 1,000 devices)\n"
    "  --runs N  repeat N times (1 to 9) and print the medians\n"
    "  --only    throughput, socat-x, rtt, stop, find-bar, memory, held-back, line-breaks,\n"
    "            tiny, devices, recording, service (the headless service, throughput),\n"
    "            requests (one client's requests answered one by one), stop-devices (stop\n"
    "            clicks with the connections window open on as many idle devices as --devices),\n"
    "            faults (no fault, one acting on nothing, latency, bandwidth, stop clicks\n"
    "            behind a long delay), control (the HTTP control interface)\n"
    "  --devices the devices that connect at once in the many-devices measurement (1 to\n"
    "            20,000; default 1,000, 50 with --smoke)\n"
    "  --relay   the relay executable (default: the one built with this benchmark)\n"
    "Run under xvfb-run -a -s \"-screen 0 1920x1080x24\" when there is no X server, or the stop\n"
    "clicks are skipped.\n";

using std::chrono::milliseconds;
using std::chrono::seconds;

Sizes fullSizes() {
    return {.throughput = 256 * kMiB,
            .socatHexDump = 8 * kMiB,
            .roundTrips = 2000,
            .requests = 20000,
            .clicks = 10,
            .floodMillis = 1000,
            .memoryEachWay = 1024 * kMiB,
            .heldBack = 256 * kMiB,
            .slowLongest = seconds(20),
            .patience = seconds(30),
            .lineBreaks = 16 * kMiB,
            .tinyFor = milliseconds(5000),
            .tinyStalled = 3 * kMiB,
            .stall = milliseconds(5000),
            .devices = 1000,
            .devicesLongest = seconds(60),
            .recorded = 64 * kMiB,
            .hexOffToo = true};
}

Sizes quickSizes() {
    const Sizes full = fullSizes();
    return {.throughput = full.throughput / 8,
            .socatHexDump = full.socatHexDump / 8,
            .roundTrips = full.roundTrips / 8,
            .requests = full.requests / 8,
            .clicks = 3,
            .floodMillis = 500,
            .memoryEachWay = full.memoryEachWay / 8,
            .heldBack = full.heldBack / 8,
            .slowLongest = seconds(5),
            .patience = full.patience,
            .lineBreaks = full.lineBreaks / 8,
            .tinyFor = milliseconds(2000),
            .tinyStalled = full.tinyStalled / 8,
            .stall = milliseconds(2000),
            .devices = full.devices,
            .devicesLongest = seconds(30),
            .recorded = full.recorded / 8,
            .hexOffToo = true};
}

Sizes smokeSizes() {
    return {.throughput = kMiB,
            .socatHexDump = std::uint64_t{64} * 1024,
            .roundTrips = 100,
            .requests = 200,
            .clicks = 1,
            .floodMillis = 300,
            .memoryEachWay = kMiB,
            .heldBack = kMiB,
            .slowLongest = seconds(1),
            .patience = seconds(10),
            .lineBreaks = std::uint64_t{64} * 1024,
            .tinyFor = milliseconds(300),
            .tinyStalled = std::uint64_t{64} * 1024,
            .stall = milliseconds(300),
            .devices = 50,
            .devicesLongest = seconds(10),
            .recorded = kMiB,
            .hexOffToo = false};
}

// The devices of one measurement and the relay serving them (which inherits the limit) each
// need a descriptor per device: the soft limit goes up to the hard one for the run.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::fprintf(stderr, "could not raise the descriptor limit: %s\n", std::strerror(errno));
}

// "Every click" is judged on the slowest click of all runs, not on a median.
void addSlowestClicks(const std::vector<RunResults>& runs, std::map<std::string, double>& medians) {
    const std::string suffix = ".max_ms";
    for (const RunResults& run : runs)
        for (const auto& [key, value] : run.values) {
            if (!key.starts_with("stop") || !key.ends_with(suffix))
                continue;
            const std::string worst = key.substr(0, key.size() - suffix.size()) + ".worst_ms";
            medians[worst] = std::max(medians[worst], value);
        }
}

struct Options {
    std::string mode = "full";
    int runs = 1;
    std::optional<int> devices;
    Settings settings;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    options.settings.relayExecutable = RELAY_EXECUTABLE;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--smoke" || argument == "--quick") {
            options.mode = argument.substr(2);
        } else if (argument == "--runs" && hasValue) {
            options.runs = std::atoi(argv[++i]);
            if (options.runs < 1 || options.runs > 9)
                return std::nullopt;
        } else if (argument == "--only" && hasValue) {
            std::istringstream names(argv[++i]);
            for (std::string name; std::getline(names, name, ',');) {
                const std::vector<std::string>& known = MeasurementNames();
                if (std::find(known.begin(), known.end(), name) == known.end())
                    return std::nullopt;
                options.settings.only.insert(name);
            }
        } else if (argument == "--devices" && hasValue) {
            options.devices = std::atoi(argv[++i]);
            if (*options.devices < 1 || *options.devices > kMostDevices)
                return std::nullopt;
        } else if (argument == "--relay" && hasValue) {
            options.settings.relayExecutable = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    options.settings.sizes = options.mode == "smoke"   ? smokeSizes()
                             : options.mode == "quick" ? quickSizes()
                                                       : fullSizes();
    if (options.devices)
        options.settings.sizes.devices = *options.devices;
    return options;
}

// The median of each figure over the runs that have it; a figure that some runs lack (their
// measurement gave up) gets a note, since its median stands for fewer runs.
std::map<std::string, double> medians(const std::vector<RunResults>& runs,
                                      std::vector<std::string>& notes) {
    std::map<std::string, std::vector<double>> all;
    for (const RunResults& run : runs)
        for (const auto& [key, value] : run.values)
            all[key].push_back(value);
    std::map<std::string, double> result;
    for (const auto& [key, values] : all) {
        result[key] = Percentile(values, 50);
        if (values.size() < runs.size())
            notes.push_back(key + " is the median of " + std::to_string(values.size()) + " of " +
                            std::to_string(runs.size()) + " runs");
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A peer that has gone away must show up as a failed send, not end the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    Summary summary;
    summary.mode = options->mode;
    summary.runs = options->runs;
    summary.sizes = options->settings.sizes;
    summary.machine = DescribeMachine();
    summary.loadBefore = LoadAverage();
    std::vector<RunResults> runs;
    for (int run = 1; run <= options->runs; ++run) {
        std::fprintf(stderr, "run %d of %d (%s)\n", run, options->runs, options->mode.c_str());
        runs.push_back(RunMeasurements(options->settings));
        const std::string prefix =
            options->runs == 1 ? std::string() : "run " + std::to_string(run) + ": ";
        for (const std::string& failure : runs.back().failures)
            summary.failures.push_back(prefix + failure);
        for (const std::string& note : runs.back().notes)
            summary.notes.push_back(prefix + note);
    }
    summary.loadAfter = LoadAverage();
    summary.medians = medians(runs, summary.notes);
    addSlowestClicks(runs, summary.medians);
    PrintTable(summary);
    PrintJson(summary);
    return summary.failures.empty() ? 0 : 1;
}
