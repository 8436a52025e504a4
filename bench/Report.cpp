/*
 * Turns a summary of medians into a printed table or one line of JSON, and judges the medians
 * against a fixed list of goals. Figures are looked up by text keys such as
 * "relay_hex_off.rtt_p50_us". A key that is absent means a measurement that was not made: it
 * prints as a dash and leaves its goal unjudged. PrintTable() prints a section only when a figure
 * with one of its prefixes exists, and then the goals, notes and failures. The keys must match
 * those the measurements record, since a misspelt one looks just like a figure nobody measured.
 */
#include "Report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <optional>
#include <thread>

namespace {

// A figure the relay should reach, as a bound on one of the medians; some bounds hold only for
// a number of devices within the given range.
struct Goal {
    // Shown as it stands in the table. It repeats the bound in words, so a changed bound has to be
    // changed here too.
    const char* text;
    // The figure's key among the medians, and the goal's name in the JSON output.
    const char* key;
    // True when larger is better and the bound is a minimum; false when the bound is a maximum.
    bool atLeast;
    // In the unit of the figure itself: a fraction for ratios, otherwise ms, s, MiB or bytes. A
    // value equal to the bound meets the goal, which is what lets zero missing bytes satisfy a
    // bound of 0.
    double bound;
    // Both ends of the range are included, and the defaults take in every count from zero up.
    int fewestDevices = 0;
    int mostDevices = std::numeric_limits<int>::max();
};

// Built on the first call and kept; its order is the order of the printed goals. Two entries share
// the key "devices.peak_MiB" with ranges that do not overlap: 1,000 devices are held to 100 MiB,
// 1,001 to 200 MiB, and 10,001 to neither. Keep such ranges apart, because the JSON output has
// room for one result per key.
const std::vector<Goal>& goals() {
    static const std::vector<Goal> list{
        {"hex off >= 1.0x socat, device->server", "relay_hex_off.device_to_server_vs_socat", true,
         1.0},
        {"hex off >= 1.0x socat, server->device", "relay_hex_off.server_to_device_vs_socat", true,
         1.0},
        {"hex on >= 0.6x socat, device->server", "relay_hex_on.device_to_server_vs_socat", true,
         0.6},
        {"hex on >= 0.6x socat, server->device", "relay_hex_on.server_to_device_vs_socat", true,
         0.6},
        {"service, hex off >= 1.0x socat, device->server",
         "service_hex_off.device_to_server_vs_socat", true, 1.0},
        {"service, hex off >= 1.0x socat, server->device",
         "service_hex_off.server_to_device_vs_socat", true, 1.0},
        {"service, hex on >= 0.8x socat, device->server",
         "service_hex_on.device_to_server_vs_socat", true, 0.8},
        {"service, hex on >= 0.8x socat, server->device",
         "service_hex_on.server_to_device_vs_socat", true, 0.8},
        {"line breaks, hex off >= 1.0x socat", "line_breaks.relay_hex_off_vs_socat", true, 1.0},
        {"line breaks, hex on >= 0.6x socat", "line_breaks.relay_hex_on_vs_socat", true, 0.6},
        {"requests/s >= 1.0x socat, hex off, window showing",
         "relay_hex_off.requests_per_s_vs_socat", true, 1.0},
        {"slowest request <= 2x socat's, hex off, window showing",
         "relay_hex_off.requests_max_us_vs_socat", false, 2.0},
        {"round trip p50 <= 1.2x socat, hex off", "relay_hex_off.rtt_p50_us_vs_socat", false, 1.2},
        {"round trip p99 <= 1.5x socat, hex off", "relay_hex_off.rtt_p99_us_vs_socat", false, 1.5},
        {"round trip p50 <= 1.2x socat, hex on", "relay_hex_on.rtt_p50_us_vs_socat", false, 1.2},
        {"round trip p99 <= 1.5x socat, hex on", "relay_hex_on.rtt_p99_us_vs_socat", false, 1.5},
        {"round trip p50 <= 1.5x a lone device's, many idle", "devices.rtt_p50_us_vs_alone", false,
         1.5},
        {"round trip p99 <= 3x a lone device's, many idle", "devices.rtt_p99_us_vs_alone", false,
         3.0},
        {"tiny blocks >= 0.25x socat msg/s, hex off", "tiny.relay_hex_off_vs_socat", true, 0.25},
        {"tiny blocks >= 0.25x socat msg/s, hex on", "tiny.relay_hex_on_vs_socat", true, 0.25},
        {"stop click <= 100 ms, hex flood", "stop.worst_ms", false, 100},
        {"stop click <= 100 ms, line breaks, hex off", "stop_line_breaks_hex_off.worst_ms", false,
         100},
        {"stop click <= 100 ms, line breaks, hex on", "stop_line_breaks_hex_on.worst_ms", false,
         100},
        {"stop click <= 100 ms, hex flood, find bar", "stop_find_bar.worst_ms", false, 100},
        {"stop click <= 100 ms, idle devices listed", "stop_devices.worst_ms", false, 100},
        {"peak memory < 200 MiB, both ways at once", "memory.both_ways_peak_MiB", false, 200},
        {"peak memory < 200 MiB, slow reader", "memory.slow_reader_peak_MiB", false, 200},
        {"peak memory < 200 MiB, line breaks, hex off", "line_breaks.relay_hex_off_peak_MiB", false,
         200},
        {"peak memory < 200 MiB, line breaks, hex on", "line_breaks.relay_hex_on_peak_MiB", false,
         200},
        {"peak memory < 200 MiB, tiny stalled, hex off", "tiny_stalled.relay_hex_off_peak_MiB",
         false, 200},
        {"peak memory < 200 MiB, tiny stalled, hex on", "tiny_stalled.relay_hex_on_peak_MiB", false,
         200},
        {"peak memory < 200 MiB, recording on", "recording.relay_peak_MiB", false, 200},
        {"peak memory < 100 MiB, up to 1,000 idle devices", "devices.peak_MiB", false, 100, 0,
         1000},
        {"peak memory < 200 MiB, up to 10,000 idle devices", "devices.peak_MiB", false, 200, 1001,
         10000},
        {"every device's block within 2 s", "devices.all_delivered_s", false, 2, 0, 10000},
        {"every socket let go within 1 s after all left", "devices.all_left_s", false, 1},
        {"recording >= 0.25x socat, device->server", "recording.device_to_server_vs_socat", true,
         0.25},
        {"recording >= 0.25x socat, server->device", "recording.server_to_device_vs_socat", true,
         0.25},
        {"every byte in the record", "recording.record_missing_bytes", false, 0},
        {"throughput with /events polled >= 0.9x unpolled", "control.polled_share", true, 0.9},
    };
    return list;
}

// Nothing means not measured, which the callers keep apart from a measured zero.
std::optional<double> find(const Summary& summary, const std::string& key) {
    const auto found = summary.medians.find(key);
    if (found == summary.medians.end())
        return std::nullopt;
    return found->second;
}

// Has three answers: met, missed, or nothing when the device count is outside the goal's range or
// the figure is absent. A ratio of 0.97 against a minimum of 1.0 is a miss, while 1.3 against a
// maximum of 1.5 is met.
std::optional<bool> met(const Summary& summary, const Goal& goal) {
    if (summary.sizes.devices < goal.fewestDevices || summary.sizes.devices > goal.mostDevices)
        return std::nullopt;
    const std::optional<double> value = find(summary, goal.key);
    if (!value)
        return std::nullopt;
    return goal.atLeast ? *value >= goal.bound : *value <= goal.bound;
}

// The format must hold exactly one conversion for a double, plus a unit if wanted: 1.234 with
// "%.2fx" becomes "1.23x". Text beyond 31 characters is cut off. A missing value drops the unit as
// well and leaves only the dash.
std::string cell(const std::optional<double>& value, const char* format) {
    if (!value)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

// Amounts under 1 MiB are shown in KiB, so that small sizes do not round to "0 MiB": 524,288 bytes
// give "512 KiB". Larger ones are rounded to whole MiB, so 1,572,864 bytes give "2 MiB".
std::string mebibytes(std::uint64_t bytes) {
    if (bytes < std::uint64_t{1024} * 1024)
        return cell(static_cast<double>(bytes) / 1024, "%.0f KiB");
    return cell(static_cast<double>(bytes) / (1024 * 1024), "%.0f MiB");
}

// Whether any figure whose key starts with one of the prefixes was measured.
bool measured(const Summary& s, std::initializer_list<const char*> prefixes) {
    // The punctuation in a prefix counts: "stop." matches "stop.max_ms" but not
    // "stop_find_bar.max_ms", which needs a prefix of its own.
    for (const auto& [key, value] : s.medians)
        for (const char* prefix : prefixes)
            if (key.starts_with(prefix))
                return true;
    return false;
}

void printThroughput(const Summary& s) {
    std::printf("\nThroughput, MB/s (10^6 bytes/s), %s each way (socat -x: %s)\n",
                mebibytes(s.sizes.throughput).c_str(), mebibytes(s.sizes.socatHexDump).c_str());
    std::printf("%-16s %15s %9s %15s %9s\n", "path", "device->server", "vs socat", "server->device",
                "vs socat");
    // Each row pairs the printed label with the first part of its keys. A path added here also
    // needs its prefix in PrintTable(), or the section stays hidden when that path alone was
    // measured.
    for (const auto& [label, key] :
         std::vector<std::pair<const char*, std::string>>{{"socat", "socat"},
                                                          {"relay hex off", "relay_hex_off"},
                                                          {"relay hex on", "relay_hex_on"},
                                                          {"service hex off", "service_hex_off"},
                                                          {"service hex on", "service_hex_on"},
                                                          {"socat -x", "socat_x"}}) {
        // A named reference for the lambda below, as some compilers refuse to capture a structured
        // binding.
        const std::string& path = key;
        // socat is its own baseline and has no ratio on record, so it shows 100 % if it was
        // measured and a dash if not. For the others a stored fraction such as 0.85 becomes 85.
        const auto ratio = [&](const char* direction) -> std::optional<double> {
            if (path == "socat")
                return find(s, "socat.device_to_server_MBps") ? std::optional(100.0) : std::nullopt;
            const std::optional<double> r = find(s, path + '.' + direction + "_vs_socat");
            return r ? std::optional(*r * 100) : std::nullopt;
        };
        // The strings made by cell() live until the whole printf call is over, so the pointers
        // from c_str() hold for its duration. Storing such a pointer for a later call would leave
        // it dangling.
        std::printf("%-16s %15s %9s %15s %9s\n", label,
                    cell(find(s, key + ".device_to_server_MBps"), "%.1f").c_str(),
                    cell(ratio("device_to_server"), "%.1f %%").c_str(),
                    cell(find(s, key + ".server_to_device_MBps"), "%.1f").c_str(),
                    cell(ratio("server_to_device"), "%.1f %%").c_str());
    }
}

void printRoundTrips(const Summary& s) {
    std::printf("\nRound trip of 32 bytes device -> server -> device, microseconds, %d trips\n",
                s.sizes.roundTrips);
    std::printf("%-16s %10s %9s %10s %9s\n", "path", "p50", "vs socat", "p99", "vs socat");
    for (const auto& [label, key] :
         std::vector<std::pair<const char*, std::string>>{{"direct", "direct"},
                                                          {"socat", "socat"},
                                                          {"relay hex off", "relay_hex_off"},
                                                          {"relay hex on", "relay_hex_on"}}) {
        const std::string& path = key;
        // Times are shown as multiples of socat's, not percentages, and here less is better: 1.20x
        // means a fifth slower than socat.
        const auto ratio = [&](const char* figure) {
            return path == "socat" ? std::optional(1.0)
                                   : find(s, path + '.' + figure + "_vs_socat");
        };
        std::printf("%-16s %10s %9s %10s %9s\n", label,
                    cell(find(s, key + ".rtt_p50_us"), "%.1f").c_str(),
                    cell(ratio("rtt_p50_us"), "%.2fx").c_str(),
                    cell(find(s, key + ".rtt_p99_us"), "%.1f").c_str(),
                    cell(ratio("rtt_p99_us"), "%.2fx").c_str());
    }
}

void printRequests(const Summary& s) {
    std::printf("\nOne client's requests of 32 bytes, each answered before the next, %d "
                "requests (relay: the window shows every line, hex off; service: the same "
                "relay headless, its lines to a file)\n",
                s.sizes.requests);
    std::printf("%-16s %10s %10s %10s %10s %10s\n", "path", "per s", "mean us", "p50 us", "p99 us",
                "slowest us");
    for (const auto& [label, key] :
         std::vector<std::pair<const char*, std::string>>{{"socat", "socat"},
                                                          {"relay hex off", "relay_hex_off"},
                                                          {"service hex off", "service_hex_off"}}) {
        // Completed by the ending of each figure, as in "relay_hex_off.requests_p99_us".
        const std::string prefix = key + ".requests_";
        std::printf("%-16s %10s %10s %10s %10s %10s\n", label,
                    cell(find(s, prefix + "per_s"), "%.0f").c_str(),
                    cell(find(s, prefix + "mean_us"), "%.1f").c_str(),
                    cell(find(s, prefix + "p50_us"), "%.1f").c_str(),
                    cell(find(s, prefix + "p99_us"), "%.1f").c_str(),
                    cell(find(s, prefix + "max_us"), "%.0f").c_str());
    }
    // The service is the same relay without its window, so the second group of ratios shows what
    // the window costs. For the rate a value below 1 is the worse one; for p99 and the slowest
    // request it is a value above 1.
    std::printf("relay vs socat: rate %s, slowest %s; relay vs service: rate %s, p99 %s, "
                "slowest %s\n",
                cell(find(s, "relay_hex_off.requests_per_s_vs_socat"), "%.2fx").c_str(),
                cell(find(s, "relay_hex_off.requests_max_us_vs_socat"), "%.2fx").c_str(),
                cell(find(s, "relay_hex_off.requests_per_s_vs_service"), "%.2fx").c_str(),
                cell(find(s, "relay_hex_off.requests_p99_us_vs_service"), "%.2fx").c_str(),
                cell(find(s, "relay_hex_off.requests_max_us_vs_service"), "%.2fx").c_str());
}

// "max_ms" is the largest click of a run, as the median over the runs, while "worst_ms" is the
// slowest of all runs. If three runs had 40, 60 and 130 ms as their largest, the first would be 60
// and the second 130. The goals look at "worst_ms", so one slow click in one run is enough to miss
// them.
void printStopClicks(const Summary& s) {
    std::printf("\nStop click while a device floods the relay (hex on) and the server answers, "
                "%d clicks:\n  largest %s (slowest of all runs %s), median %s, from the button's "
                "release (xdotool confirmed the release within %s)\n",
                s.sizes.clicks, cell(find(s, "stop.max_ms"), "%.1f ms").c_str(),
                cell(find(s, "stop.worst_ms"), "%.1f ms").c_str(),
                cell(find(s, "stop.median_ms"), "%.1f ms").c_str(),
                cell(find(s, "stop.click_command_max_ms"), "%.1f ms").c_str());
    std::printf("The same with the device pane's find bar open and searching: largest %s "
                "(slowest of all runs %s), median %s\n",
                cell(find(s, "stop_find_bar.max_ms"), "%.1f ms").c_str(),
                cell(find(s, "stop_find_bar.worst_ms"), "%.1f ms").c_str(),
                cell(find(s, "stop_find_bar.median_ms"), "%.1f ms").c_str());
    // The same three figures under a third group of keys. Once the section is printed all its
    // groups appear, with dashes for those that were not measured.
    std::printf("The same with the connections window open and %d idle devices connected before "
                "each click (the server not answering): largest %s (slowest of all runs %s), "
                "median %s\n",
                s.sizes.devices, cell(find(s, "stop_devices.max_ms"), "%.1f ms").c_str(),
                cell(find(s, "stop_devices.worst_ms"), "%.1f ms").c_str(),
                cell(find(s, "stop_devices.median_ms"), "%.1f ms").c_str());
}

// Peaks from runs whose traffic stopped short have keys of their own, with "incomplete" in them.
// The goals read only the plain keys, so a relay that was spared part of the load cannot meet a
// memory goal by it.
void printMemory(const Summary& s) {
    std::printf("\nPeak resident memory of the relay (VmHWM), hex on, a fresh relay each:\n"
                "  started, before any traffic: %s\n"
                "  after %s each way at once: %s (at %s both ways together)\n"
                "  after %s to a slow reader: %s (%s held back when the reader sped up)\n"
                "  when the traffic stopped short: %s both ways, %s slow reader\n",
                cell(find(s, "memory.idle_peak_MiB"), "%.1f MiB").c_str(),
                mebibytes(s.sizes.memoryEachWay).c_str(),
                cell(find(s, "memory.both_ways_peak_MiB"), "%.1f MiB").c_str(),
                cell(find(s, "memory.both_ways_MBps"), "%.1f MB/s").c_str(),
                mebibytes(s.sizes.heldBack).c_str(),
                cell(find(s, "memory.slow_reader_peak_MiB"), "%.1f MiB").c_str(),
                cell(find(s, "memory.held_back_MiB"), "%.1f MiB").c_str(),
                cell(find(s, "memory.both_ways_peak_incomplete_MiB"), "%.1f MiB").c_str(),
                cell(find(s, "memory.slow_reader_peak_incomplete_MiB"), "%.1f MiB").c_str());
}

// Ratios are stored as fractions, which is also how the goals compare them, and are scaled only
// for display: 0.873 prints as "87.3 %". A missing ratio is passed on as missing, so it ends as a
// dash.
std::string percent(const std::optional<double>& ratio) {
    return cell(ratio ? std::optional(*ratio * 100) : std::nullopt, "%.1f %%");
}

// Largest and median share one column and the unit follows the second, as in "42 / 17 ms". Each
// half falls back to a dash by itself.
std::string stopClicks(const Summary& s, const std::string& key) {
    return cell(find(s, key + ".max_ms"), "%.0f") + " / " +
           cell(find(s, key + ".median_ms"), "%.0f ms");
}

void printLineBreaks(const Summary& s) {
    std::printf("\nLine-break flood: %s of line breaks from one device, MB/s; the relay's peak "
                "memory once it had\nlaid out what it received, how long that took after the "
                "last byte arrived, and the stop click\n(largest / median of %d) while a device "
                "floods line breaks\n",
                mebibytes(s.sizes.lineBreaks).c_str(), s.sizes.clicks);
    std::printf("%-16s %9s %9s %10s %9s %18s\n", "path", "MB/s", "vs socat", "peak", "settled",
                "stop click");
    // The last two columns stay empty because socat has neither a pane to lay out nor a stop
    // button. Its share of 100 % is shown only if its throughput was measured.
    std::printf("%-16s %9s %9s %10s %9s %18s\n", "socat",
                cell(find(s, "line_breaks.socat_MBps"), "%.1f").c_str(),
                find(s, "line_breaks.socat_MBps") ? "100.0 %" : "-",
                cell(find(s, "line_breaks.socat_peak_MiB"), "%.1f MiB").c_str(), "-", "-");
    // The same word completes two groups of keys: "line_breaks.relay_hex_off" for speed, memory
    // and settling, and "stop_line_breaks_hex_off" for the clicks, which are recorded apart.
    for (const char* hex : {"hex_off", "hex_on"}) {
        const std::string path = std::string("line_breaks.relay_") + hex;
        // Wrapped in a std::string so that the text is compared and not the two pointers.
        std::printf("%-16s %9s %9s %10s %9s %18s\n",
                    std::string(hex) == "hex_off" ? "relay hex off" : "relay hex on",
                    cell(find(s, path + "_MBps"), "%.1f").c_str(),
                    percent(find(s, path + "_vs_socat")).c_str(),
                    cell(find(s, path + "_peak_MiB"), "%.1f MiB").c_str(),
                    cell(find(s, path + "_settle_s"), "%.1f s").c_str(),
                    stopClicks(s, std::string("stop_line_breaks_") + hex).c_str());
    }
}

void printTinyBlocks(const Summary& s) {
    // The durations are counted in milliseconds and turned into a floating-point number before the
    // division, so 2500 prints as 2.5 s and not as 2.
    std::printf(
        "\nTiny blocks: 16-byte messages, one send call each, Nagle off. Messages per "
        "second for %.1f s toward\na server that reads; then %s at 50,000 messages/s toward a "
        "server that reads nothing for %.1f s:\nevery byte delivered after, and peak "
        "memory\n",
        static_cast<double>(s.sizes.tinyFor.count()) / 1000, mebibytes(s.sizes.tinyStalled).c_str(),
        static_cast<double>(s.sizes.stall.count()) / 1000);
    std::printf("%-16s %12s %9s %15s %10s\n", "path", "messages/s", "vs socat", "stalled: all in",
                "peak");
    // Here the path stands after the dot, as in "tiny.relay_hex_off_msgps", so the keys are put
    // together around it. The rate and the share come from the run with a reading server; the last
    // two columns come from the stalled one, under "tiny_stalled.".
    for (const auto& [label, key] :
         std::vector<std::pair<const char*, std::string>>{{"socat", "socat"},
                                                          {"relay hex off", "relay_hex_off"},
                                                          {"relay hex on", "relay_hex_on"}})
        std::printf("%-16s %12s %9s %15s %10s\n", label,
                    cell(find(s, "tiny." + key + "_msgps"), "%.0f").c_str(),
                    key == "socat" ? (find(s, "tiny.socat_msgps") ? "100.0 %" : "-")
                                   : percent(find(s, "tiny." + key + "_vs_socat")).c_str(),
                    cell(find(s, "tiny_stalled." + key + "_s"), "%.1f s").c_str(),
                    cell(find(s, "tiny_stalled." + key + "_peak_MiB"), "%.1f MiB").c_str());
}

void printManyDevices(const Summary& s) {
    std::printf("\nMany devices: %d connect at once, each sends one 64-byte block and stays "
                "connected\n",
                s.sizes.devices);
    std::printf("%-16s %10s %10s %14s %14s\n", "path", "connected", "delivered", "all connected",
                "all delivered");
    // The relay's figures stand directly under "devices." and those of the direct connections
    // under "devices.direct_". The direct row shows how long the same crowd takes without a relay
    // in between.
    for (const auto& [label, key] : std::vector<std::pair<const char*, std::string>>{
             {"direct", "devices.direct_"}, {"relay hex on", "devices."}})
        std::printf("%-16s %10s %10s %14s %14s\n", label,
                    cell(find(s, key + "connected"), "%.0f").c_str(),
                    cell(find(s, key + "delivered"), "%.0f").c_str(),
                    cell(find(s, key + "all_connected_s"), "%.2f s").c_str(),
                    cell(find(s, key + "all_delivered_s"), "%.2f s").c_str());
    // Each percentile is set against two baselines: the same relay with a single device, which
    // shows what the idle crowd adds, and socat. Only the comparison with the lone device has
    // goals.
    std::printf("  relay memory: %s idle, %s with all connected (peak %s)\n"
                "  round trip of a lone device before the others came: p50 %s, p99 %s\n"
                "  round trip of the first device while the others are idle: p50 %s (%s a lone "
                "device's, %s socat), p99 %s (%s, %s)\n"
                "  all left at once: the relay let go of every socket after %s\n",
                cell(find(s, "devices.idle_resident_MiB"), "%.1f MiB").c_str(),
                cell(find(s, "devices.resident_MiB"), "%.1f MiB").c_str(),
                cell(find(s, "devices.peak_MiB"), "%.1f MiB").c_str(),
                cell(find(s, "devices.alone_rtt_p50_us"), "%.1f us").c_str(),
                cell(find(s, "devices.alone_rtt_p99_us"), "%.1f us").c_str(),
                cell(find(s, "devices.rtt_p50_us"), "%.1f us").c_str(),
                cell(find(s, "devices.rtt_p50_us_vs_alone"), "%.2fx").c_str(),
                cell(find(s, "devices.rtt_p50_us_vs_socat"), "%.2fx").c_str(),
                cell(find(s, "devices.rtt_p99_us"), "%.1f us").c_str(),
                cell(find(s, "devices.rtt_p99_us_vs_alone"), "%.2fx").c_str(),
                cell(find(s, "devices.rtt_p99_us_vs_socat"), "%.2fx").c_str(),
                cell(find(s, "devices.all_left_s"), "%.2f s").c_str());
}

void printRecording(const Summary& s) {
    std::printf("\nRecording on (hex display on), %s each way, MB/s\n",
                mebibytes(s.sizes.recorded).c_str());
    std::printf("%-16s %15s %9s %15s %9s\n", "path", "device->server", "vs socat", "server->device",
                "vs socat");
    std::printf("%-16s %15s %9s %15s %9s\n", "socat",
                cell(find(s, "recording.socat_device_to_server_MBps"), "%.1f").c_str(), "-",
                cell(find(s, "recording.socat_server_to_device_MBps"), "%.1f").c_str(), "-");
    // The keys are not formed alike: the rates carry "relay_" after "recording.", the ratios do
    // not, because MeasureRecording() records them as "recording.device_to_server_vs_socat".
    std::printf("%-16s %15s %9s %15s %9s\n", "relay recording",
                cell(find(s, "recording.relay_device_to_server_MBps"), "%.1f").c_str(),
                percent(find(s, "recording.device_to_server_vs_socat")).c_str(),
                cell(find(s, "recording.relay_server_to_device_MBps"), "%.1f").c_str(),
                percent(find(s, "recording.server_to_device_vs_socat")).c_str());
    std::printf("  relay's peak memory: %s\n",
                cell(find(s, "recording.relay_peak_MiB"), "%.1f MiB").c_str());
    // For the missing bytes a dash and a zero differ: zero means the capture was read back and
    // held everything, a dash that this check gave no count.
    std::printf("  record: %s capture files, %s of capture, %s of text log; bytes missing from "
                "the capture: %s\n",
                cell(find(s, "recording.capture_files"), "%.0f").c_str(),
                cell(find(s, "recording.capture_MiB"), "%.1f MiB").c_str(),
                cell(find(s, "recording.log_MiB"), "%.1f MiB").c_str(),
                cell(find(s, "recording.record_missing_bytes"), "%.0f").c_str());
}

// Goals without an answer are counted instead of listed. That covers figures not measured as well
// as goals meant for another number of devices, so at least one of the two "devices.peak_MiB"
// goals is in the count in every run.
void printGoals(const Summary& s) {
    std::printf("\n%-46s %10s %s\n", "goal", "measured", "result");
    int unmeasured = 0;
    for (const Goal& goal : goals()) {
        const std::optional<bool> reached = met(s, goal);
        // Tests whether there is an answer at all; the answer itself is read with *reached further
        // down.
        if (!reached) {
            ++unmeasured;
            continue;
        }
        // The value is rounded for display but judged in full: a ratio of 0.996 against a minimum
        // of 1.0 prints as "1.00" and is still MISSED.
        std::printf("%-46s %10s %s\n", goal.text, cell(find(s, goal.key), "%.2f").c_str(),
                    *reached ? "met" : "MISSED");
    }
    if (unmeasured > 0)
        std::printf("(%d goals not measured in this run)\n", unmeasured);
}

QJsonArray texts(const std::vector<std::string>& lines) {
    QJsonArray array;
    for (const std::string& line : lines)
        array.append(QString::fromStdString(line));
    return array;
}

} // namespace

Machine DescribeMachine() {
    Machine machine;
    // The standard library returns 0 here when it cannot tell the number.
    machine.cpus = static_cast<int>(std::thread::hardware_concurrency());
    std::ifstream cpuinfo("/proc/cpuinfo");
    // The model is checked before the next line is read, so the search ends at the first processor
    // that names one. From a line like "model name : X" the text two places after the colon is
    // taken, past the colon and the space. On systems whose file has no such line the model stays
    // empty.
    for (std::string line; machine.cpuModel.empty() && std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0)
            machine.cpuModel = line.substr(line.find(':') + 2);
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    double kibibytes = 0;
    // The first line of the file holds the total memory as a name, a number and "kB", which are
    // units of 1024 bytes. So 16,777,216 divided by 1,048,576 gives 16 GiB. If the file cannot be
    // read, the field keeps its initial value.
    if (meminfo >> name >> kibibytes)
        machine.memoryGiB = kibibytes / (1024 * 1024);
    return machine;
}

// Takes the averages over 1, 5 and 15 minutes as text, unchanged, and leaves out the fields after
// them. An unreadable file gives just the two separating spaces.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + ' ' + five + ' ' + fifteen;
}

void PrintTable(const Summary& s) {
    std::printf("tcp-device-relay benchmark: %s, %d run%s (medians)\n", s.mode.c_str(), s.runs,
                s.runs == 1 ? "" : "s");
    std::printf("machine: %d CPUs, %s, %.1f GiB; load average before %s, after %s\n",
                s.machine.cpus, s.machine.cpuModel.c_str(), s.machine.memoryGiB,
                s.loadBefore.c_str(), s.loadAfter.c_str());
    // The prefixes reach past the dot because socat and the relay also have round trips and
    // requests under the same first part: "socat.rtt_p50_us" alone must not bring up an empty
    // throughput table.
    if (measured(s, {"socat.device_to", "socat.server_to", "relay_hex_off.device_to",
                     "relay_hex_off.server_to", "relay_hex_on.device_to", "relay_hex_on.server_to",
                     "service_hex_", "socat_x."}))
        printThroughput(s);
    if (measured(s, {"direct.rtt", "socat.rtt", "relay_hex_off.rtt", "relay_hex_on.rtt"}))
        printRoundTrips(s);
    if (measured(s, {"socat.requests_", "relay_hex_off.requests_"}))
        printRequests(s);
    if (measured(s, {"stop.", "stop_find_bar."}))
        printStopClicks(s);
    if (measured(s, {"memory."}))
        printMemory(s);
    // The clicks during the flood have their own first part, so a run that measured only them
    // still gets this section.
    if (measured(s, {"line_breaks.", "stop_line_breaks_"}))
        printLineBreaks(s);
    if (measured(s, {"tiny.", "tiny_stalled."}))
        printTinyBlocks(s);
    if (measured(s, {"devices."}))
        printManyDevices(s);
    if (measured(s, {"recording."}))
        printRecording(s);
    // Printed in every case, even when no section was, so the reader learns how many goals went
    // unmeasured.
    printGoals(s);
    for (const std::string& note : s.notes)
        std::printf("note: %s\n", note.c_str());
    for (const std::string& failure : s.failures)
        std::printf("FAILED: %s\n", failure.c_str());
    // A failure outweighs a note. With notes alone the claim is limited to the bytes that arrived,
    // since a note may report that something was skipped or fell short.
    std::printf("%s\n", !s.failures.empty() ? "some measurements failed (see above)"
                        : s.notes.empty()   ? "every byte arrived unchanged"
                                            : "every byte that arrived was unchanged");
}

// Writes the same summary as one JSON object on a single line. Unlike the table it holds every
// median, including figures no section prints.
void PrintJson(const Summary& s) {
    QJsonObject results;
    for (const auto& [key, value] : s.medians)
        results.insert(QString::fromStdString(key), value);
    // A goal without an answer is left out, so a reader must take an absent key as not judged and
    // not as missed.
    QJsonObject goalResults;
    for (const Goal& goal : goals())
        if (const std::optional<bool> reached = met(s, goal))
            goalResults.insert(QString::fromStdString(goal.key), *reached);
    // The "succeeded" field follows the failures alone: missed goals and notes leave it true, and
    // a reader who cares about goals has to look into "goals_met".
    const QJsonObject root{
        {QStringLiteral("mode"), QString::fromStdString(s.mode)},
        {QStringLiteral("runs"), s.runs},
        {QStringLiteral("cpus"), s.machine.cpus},
        {QStringLiteral("cpu"), QString::fromStdString(s.machine.cpuModel)},
        {QStringLiteral("memory_GiB"), s.machine.memoryGiB},
        {QStringLiteral("load_before"), QString::fromStdString(s.loadBefore)},
        {QStringLiteral("load_after"), QString::fromStdString(s.loadAfter)},
        {QStringLiteral("results"), results},
        {QStringLiteral("goals_met"), goalResults},
        {QStringLiteral("succeeded"), s.failures.empty()},
        {QStringLiteral("failures"), texts(s.failures)},
        {QStringLiteral("notes"), texts(s.notes)},
    };
    // Compact output has no line breaks, so the newline added here ends the one line. The byte
    // array lives until printf returns, which keeps its data pointer valid.
    std::printf("%s\n", QJsonDocument(root).toJson(QJsonDocument::Compact).constData());
}
