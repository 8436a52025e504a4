// Measures tcp-device-relay against plain socat on loopback: throughput both ways with the hex
// display off and on, round-trip times, how fast a stop click is handled under load, and peak
// memory. Prints one table and one line of JSON; exits non-zero when any byte went astray or a
// measurement could not be made. Speeds are only printed, never judged by the exit status.

#include "Measurements.h"
#include "Report.h"
#include "Stats.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

const char* const kUsage =
    "usage: relay_bench [--smoke | --quick] [--runs N] [--only NAME[,NAME...]] [--relay PATH]\n"
    "  --smoke   tiny sizes, about a second per measurement\n"
    "  --quick   sizes and counts divided by 8\n"
    "  --runs N  repeat N times (1 to 9) and print the medians\n"
    "  --only    throughput, socat-x, rtt, stop, memory, held-back\n"
    "  --relay   the relay executable (default: the one built with this benchmark)\n"
    "Run under xvfb-run -a -s \"-screen 0 1920x1080x24\" when there is no X server, or the stop\n"
    "clicks are skipped.\n";

Sizes fullSizes() {
    return {256 * kMiB,
            8 * kMiB,
            2000,
            10,
            1000,
            1024 * kMiB,
            256 * kMiB,
            std::chrono::seconds(20),
            std::chrono::seconds(30)};
}

Sizes quickSizes() {
    const Sizes full = fullSizes();
    return {full.throughput / 8,
            full.socatHexDump / 8,
            full.roundTrips / 8,
            3,
            500,
            full.memoryEachWay / 8,
            full.heldBack / 8,
            std::chrono::seconds(5),
            full.patience};
}

Sizes smokeSizes() {
    return {kMiB,
            std::uint64_t{64} * 1024,
            100,
            1,
            300,
            kMiB,
            kMiB,
            std::chrono::seconds(1),
            std::chrono::seconds(10)};
}

struct Options {
    std::string mode = "full";
    int runs = 1;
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
        } else if (argument == "--relay" && hasValue) {
            options.settings.relayExecutable = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    options.settings.sizes = options.mode == "smoke"   ? smokeSizes()
                             : options.mode == "quick" ? quickSizes()
                                                       : fullSizes();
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
    // "Every click" is judged on the slowest click of all runs, not on a median.
    for (const RunResults& run : runs)
        if (const auto found = run.values.find("stop.max_ms"); found != run.values.end())
            summary.medians["stop.worst_ms"] =
                std::max(summary.medians["stop.worst_ms"], found->second);
    PrintTable(summary);
    PrintJson(summary);
    return summary.failures.empty() ? 0 : 1;
}
