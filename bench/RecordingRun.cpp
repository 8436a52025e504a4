/*
 * Measures what recording costs the relay, then checks that the record is complete. The same two
 * transfers run first through socat, as the baseline, and then through a relay whose settings
 * switch the recorder on. The device ports noted on the way, with the two ports of the relay's
 * link, identify the four one-way flows in the capture. The link's ports and the peak memory are
 * read while the relay still runs; the record is read only after it has been ended.
 */
#include "RecordingRun.h"

#include "RecordCheck.h"
#include "Scenario.h"
#include "SocatPath.h"

#include <QTemporaryDir>

#include <filesystem>
#include <thread>

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

// Large enough that the record of one run is never rotated or thinned out.
constexpr int kMaxFileMiB = 4096;
// Room for four files of the largest size: 4 x 4096 = 16384.
constexpr int kMaxTotalMiB = 16384;
// The recorder may need a while to write out what it holds when the relay is ended.
constexpr milliseconds kEndGrace{60'000};
// Holds for each tshark run by itself, so a check that needs several runs may take longer.
constexpr auto kTsharkLongest = std::chrono::minutes(5);
// A text log with the hex of every block takes over three characters per byte.
constexpr std::uint64_t kLogCharsPerByte = 3;

std::string recordingSection(const std::string& folder) {
    return "\n[Recording]\nEnabled=1\nFolder=" + folder +
           "\nMaxFileMiB=" + std::to_string(kMaxFileMiB) +
           "\nMaxTotalMiB=" + std::to_string(kMaxTotalMiB) + '\n';
}

// The regular files in the folder whose names end in `extension`, sorted by name.
std::vector<std::string> filesEndingIn(const std::string& folder, const std::string& extension) {
    std::vector<std::string> files;
    // With the error code, a folder that cannot be opened gives an empty list, not an exception.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file(error) && entry.path().extension() == extension)
            files.push_back(entry.path().string());
    // Directory iteration has no defined order, while the captures are to be taken in the order of
    // their names.
    std::sort(files.begin(), files.end());
    return files;
}

std::uint64_t totalSize(const std::vector<std::string>& files) {
    std::uint64_t total = 0;
    std::error_code error;
    for (const std::string& file : files)
        total += fs::file_size(file, error);
    return total;
}

// Looks before it compares the time, so the folder is read at least once even with a wait of zero.
// Any entry counts, whatever its kind.
bool anyFileWithin(const std::string& folder, milliseconds wait) {
    const Clock::time_point deadline = Clock::now() + wait;
    std::error_code error;
    do {
        if (fs::directory_iterator(folder, error) != fs::directory_iterator())
            return true;
        std::this_thread::sleep_for(milliseconds(50));
    } while (Clock::now() < deadline);
    return false;
}

struct Recorded {
    std::uint16_t deviceToServerPort = 0;
    std::uint16_t serverToDevicePort = 0;
    bool complete = true;
};

// Throughput each way through a path; the ports of the device ends, for finding them again.
Recorded eachWay(Scenario& scenario, Path& path, const std::string& key,
                 const Pattern& devicePattern, const Pattern& serverPattern) {
    Recorded recorded;
    for (const bool towardServer : {true, false}) {
        const std::string direction = towardServer ? "device_to_server" : "server_to_device";
        const std::optional<TransferOutcome> outcome =
            scenario.transfer(path,
                              Traffic(towardServer, scenario.sizes().recorded,
                                      towardServer ? &devicePattern : &serverPattern),
                              direction + " (recording)");
        // A transfer without an outcome gives neither figure nor port. One whose stream failed
        // still gives both, but either case marks the run incomplete, which keeps the record from
        // being checked.
        if (!outcome || !outcome->stream.failure.empty()) {
            recorded.complete = false;
            if (!outcome)
                continue;
        }
        // Builds keys such as "recording.relay_device_to_server_MBps", which the ratios in
        // MeasureRecording and the report look up by the same spelling.
        std::string figure = "recording.";
        figure += key;
        figure += '_';
        figure += direction;
        figure += "_MBps";
        scenario.ledger().record(figure, outcome->stream.megabytesPerSecond(), "MB/s");
        (towardServer ? recorded.deviceToServerPort : recorded.serverToDevicePort) =
            outcome->devicePort;
    }
    return recorded;
}

// The sizes go to the ledger first, so they are kept even when tshark cannot read the record. That
// case is only a note, while a changed byte is a failure; both return before the missing bytes are
// recorded, which leaves that figure unmeasured instead of zero.
void checkRecord(Scenario& scenario, const std::string& folder,
                 const std::vector<ExpectedFlow>& flows) {
    Ledger& ledger = scenario.ledger();
    const std::vector<std::string> captures = filesEndingIn(folder, ".pcapng");
    const std::vector<std::string> logs = filesEndingIn(folder, ".log");
    const std::uint64_t capture = totalSize(captures);
    const std::uint64_t log = totalSize(logs);
    ledger.record("recording.capture_files", static_cast<double>(captures.size()), "");
    ledger.record("recording.capture_MiB", static_cast<double>(capture) / (1024 * 1024), "MiB");
    ledger.record("recording.log_MiB", static_cast<double>(log) / (1024 * 1024), "MiB");
    // With 100 bytes each way the four flows add up to 400, so 200 were relayed and the logs
    // should hold at least 3 x 200 = 600 characters.
    std::uint64_t passed = 0;
    for (const ExpectedFlow& flow : flows)
        passed += flow.bytes;
    // Each byte crosses two legs: half the flows are the same bytes again.
    if (log < kLogCharsPerByte * passed / 2)
        ledger.note("recording: the text logs hold " + std::to_string(log) + " bytes for " +
                    std::to_string(passed / 2) + " bytes relayed, too few for a hex dump of each");
    const QTemporaryDir work;
    // Progress goes to standard error, since standard output carries the table or the JSON.
    std::fprintf(stderr, "reading the record back with tshark (%zu capture files)\n",
                 captures.size());
    const RecordCheckOutcome outcome =
        CheckRecord(captures, flows, work.path().toStdString(), kTsharkLongest);
    if (!outcome.problem.empty())
        return ledger.note("recording: the record could not be checked: " + outcome.problem);
    if (!outcome.failure.empty())
        return ledger.failure("recording: " + outcome.failure);
    // `found` runs parallel to `flows`. The subtraction is unsigned and relies on a flow's found
    // count not exceeding its expected bytes.
    std::uint64_t missing = 0;
    for (std::size_t index = 0; index < flows.size(); ++index) {
        missing += flows[index].bytes - outcome.found[index];
        if (outcome.found[index] < flows[index].bytes)
            ledger.note("recording: the capture holds " + std::to_string(outcome.found[index]) +
                        " of " + std::to_string(flows[index].bytes) + " bytes of " +
                        flows[index].label);
    }
    ledger.record("recording.record_missing_bytes", static_cast<double>(missing), "bytes");
}

} // namespace

void MeasureRecording(Scenario& scenario) {
    Ledger& ledger = scenario.ledger();
    const Pattern devicePattern(kDeviceSeed);
    const Pattern serverPattern(kServerSeed);
    {
        SocatPath socat;
        eachWay(scenario, socat, "socat", devicePattern, serverPattern);
    }
    // Declared before the relay, so it is destroyed after it: the folder outlasts the process that
    // writes there.
    const QTemporaryDir records;
    const std::string folder = records.path().toStdString();
    const std::unique_ptr<RelayProcess> relay = scenario.startRelay(true, recordingSection(folder));
    if (!relay)
        return;
    if (!anyFileWithin(folder, milliseconds(3000)))
        return ledger.note("recording skipped: the relay wrote no record into the folder its "
                           "settings name (the program has no recorder)");
    ledger.resetSpoiled();
    const Recorded recorded = eachWay(scenario, *relay, "relay", devicePattern, serverPattern);
    for (const char* direction : {"device_to_server", "server_to_device"})
        ledger.ratio(std::string("recording.") + direction + "_vs_socat",
                     std::string("recording.relay_") + direction + "_MBps",
                     std::string("recording.socat_") + direction + "_MBps");
    // Has to come before terminate(), as the figure is read from the running process by its pid.
    if (const std::optional<double> peak = relay->peakMiB())
        ledger.record("recording.relay_peak_MiB", *peak, "MiB");
    // A link already held comes back at once, hence no wait. Its far end is the relay's port and
    // its near end the listener's, asked for while the connection still stands.
    const int link = relay->link(milliseconds(0));
    const std::uint16_t relayLinkPort = peerPort(link);
    const std::uint16_t serverPort = boundPort(link);
    if (!relay->terminate(kEndGrace))
        ledger.note("recording: the relay did not end within " +
                    std::to_string(kEndGrace.count() / 1000) +
                    " s of SIGTERM and was killed; its record may be cut short");
    // Each flow is expected to hold the full amount, so a transfer that stopped short would be
    // counted as bytes missing from the record.
    if (!recorded.complete)
        return ledger.note("recording: the record was not checked, since not every byte passed");
    const std::uint64_t bytes = scenario.sizes().recorded;
    checkRecord(
        scenario, folder,
        {{"device to relay", recorded.deviceToServerPort, relay->port(), bytes, &devicePattern},
         {"relay to server", relayLinkPort, serverPort, bytes, &devicePattern},
         {"server to relay", serverPort, relayLinkPort, bytes, &serverPattern},
         {"relay to device", relay->port(), recorded.serverToDevicePort, bytes, &serverPattern}});
}
