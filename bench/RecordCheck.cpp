/*
 * Checks that capture files hold the bytes that were sent, by letting tshark reassemble the TCP
 * streams and comparing its output with the expected patterns. CheckRecord joins several captures
 * into one, asks streamPorts which streams carry an expected port pair, and follows each of those
 * in turn. eachLine passes tshark's output line by line to a StreamFollower, which counts matching
 * bytes in the shared outcome. Wrong bytes set `failure`, while a tool that fails or runs out of
 * time sets `problem`.
 */
#include "RecordCheck.h"

#include "Child.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;
using PortPair = std::pair<std::uint16_t, std::uint16_t>;

milliseconds millis(Clock::duration duration) {
    return std::chrono::duration_cast<milliseconds>(duration);
}

// Which sending and receiving ports each TCP stream of the capture holds.
std::map<int, std::set<PortPair>> streamPorts(const std::string& capture, Clock::duration longest,
                                              std::string& problem) {
    // A stream normally gets two pairs, one for each direction, and the set drops the repeats from
    // its many packets.
    std::map<int, std::set<PortPair>> ports;
    const std::optional<std::string> listing =
        runForOutput({{"tshark", "-n", "-r", capture, "-T", "fields", "-E", "separator=,", "-e",
                       "tcp.stream", "-e", "tcp.srcport", "-e", "tcp.dstport"},
                      {},
                      {}},
                     millis(longest));
    if (!listing) {
        problem = "tshark could not read " + capture;
        return ports;
    }
    std::istringstream lines(*listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int stream = -1;
        unsigned from = 0;
        unsigned to = 0;
        char comma = 0;
        // A line such as "3,5000,6000" adds the pair 5000 to 6000 to stream 3; a line with a
        // missing field is skipped.
        if (fields >> stream >> comma >> from >> comma >> to)
            ports[stream].insert(
                {static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(to)});
    }
    return ports;
}

// Hands each line a program prints to `onLine` as it comes, until `onLine` says stop. Whether
// the program ended well within the time.
bool eachLine(const Child::Launch& launch, Clock::duration longest,
              const std::function<bool(std::string_view)>& onLine) {
    Fd toChild;
    Fd fromChild;
    std::optional<Child> child = Child::startTalking(launch, toChild, fromChild);
    if (!child)
        return false;
    // Closes the child's input at once, since nothing is written to it and a program that reads it
    // sees the end.
    toChild.reset();
    const Clock::time_point deadline = Clock::now() + longest;
    std::string pending;
    std::vector<char> buffer(std::size_t{1} << 20);
    while (Clock::now() < deadline) {
        // Waits in steps of 50 ms so that the deadline is also noticed while the program prints
        // nothing.
        pollfd waiting{fromChild.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 50) != 1)
            continue;
        const ssize_t got = ::read(fromChild.get(), buffer.data(), buffer.size());
        // End of output is not yet success: the program must also exit with status 0 in the time
        // left. Text after the last line break is never handed to `onLine`.
        if (got <= 0)
            return child->waitFor(millis(deadline - Clock::now())) == 0;
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n', start)) {
            // The view points into `pending`, so `onLine` must not keep it beyond the call.
            if (!onLine(std::string_view(pending).substr(start, end - start)))
                return false;
            start = end + 1;
        }
        // Keeps an unfinished last line, which the next read completes.
        pending.erase(0, start);
    }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Gives nothing for an odd length or a character that is no hex digit, which is how the follower
// tells data from headings. Empty text gives an empty string.
std::optional<std::string> fromHex(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string bytes(text.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "4f" gives 4 * 16 + 15 = 79.
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::uint16_t portOfNode(std::string_view line) {
    const std::size_t colon = line.rfind(':');
    return colon == std::string_view::npos
               ? 0
               : static_cast<std::uint16_t>(std::stoul(std::string(line.substr(colon + 1))));
}

// Follows one TCP stream and checks the bytes of the flows it carries against their patterns.
class StreamFollower {
public:
    // Both arguments are held by reference and must outlive the follower; `outcome.found` must
    // already have one entry per flow.
    StreamFollower(const std::vector<ExpectedFlow>& flows, RecordCheckOutcome& outcome)
        : m_flows(flows), m_outcome(outcome) {}

    // Takes one line of tshark's output and returns false only on a mismatch, which makes eachLine
    // stop reading.
    bool line(std::string_view text) {
        if (text.starts_with("Node 0: ") || text.starts_with("Node 1: ")) {
            m_nodePorts[text[5] == '0' ? 0 : 1] = portOfNode(text);
            // Node 0's data runs from its port to node 1's, and node 1's the other way. After the
            // first node line the other port is still 0, so the lookup settles once both have been
            // read.
            m_flowFromNode = {findFlow(m_nodePorts[0], m_nodePorts[1]),
                              findFlow(m_nodePorts[1], m_nodePorts[0])};
            return true;
        }
        // tshark indents the second node's data with a tab, which must come off before the hex is
        // decoded.
        const bool fromSecondNode = text.starts_with('\t');
        const std::optional<std::string> bytes = fromHex(fromSecondNode ? text.substr(1) : text);
        if (!bytes || bytes->empty())
            return true;
        const std::optional<std::size_t> flow = m_flowFromNode[fromSecondNode ? 1 : 0];
        // A direction that no flow expects is ignored, so one stream may carry a single checked
        // flow.
        if (!flow)
            return true;
        const ExpectedFlow& expected = m_flows[*flow];
        // The count doubles as the offset into the pattern. It lives in the outcome, so a later
        // stream with the same ports carries on where the earlier one stopped.
        std::uint64_t& found = m_outcome.found[*flow];
        // The length is checked first because a pattern has no end of its own and would also match
        // surplus bytes.
        if (found + bytes->size() > expected.bytes ||
            !expected.pattern->matches(found, bytes->data(), bytes->size())) {
            m_outcome.failure = "the record's bytes of " + expected.label +
                                " differ from what passed, near offset " + std::to_string(found);
            return false;
        }
        found += bytes->size();
        return true;
    }

private:
    std::optional<std::size_t> findFlow(std::uint16_t from, std::uint16_t to) const {
        for (std::size_t index = 0; index < m_flows.size(); ++index)
            if (m_flows[index].fromPort == from && m_flows[index].toPort == to)
                return index;
        return std::nullopt;
    }

    const std::vector<ExpectedFlow>& m_flows;
    RecordCheckOutcome& m_outcome;
    std::array<std::uint16_t, 2> m_nodePorts{};
    std::array<std::optional<std::size_t>, 2> m_flowFromNode;
};

} // namespace

RecordCheckOutcome CheckRecord(const std::vector<std::string>& captures,
                               const std::vector<ExpectedFlow>& flows,
                               const std::string& workFolder, Clock::duration longest) {
    RecordCheckOutcome outcome;
    // Fewer bytes than expected set no failure here; the caller has to compare these counts with
    // the flows' sizes.
    outcome.found.assign(flows.size(), 0);
    if (captures.empty()) {
        outcome.problem = "no capture file";
        return outcome;
    }
    std::string capture = captures.front();
    if (captures.size() > 1) {
        capture = workFolder + "/merged.pcapng";
        // With -a the files are joined in the order given instead of by timestamp, so `captures`
        // must be in recording order.
        Child::Launch merge{{"mergecap", "-a", "-F", "pcapng", "-w", capture}, {}, {}};
        merge.argv.insert(merge.argv.end(), captures.begin(), captures.end());
        if (!runForOutput(merge, millis(longest))) {
            outcome.problem = "mergecap could not join the capture files";
            return outcome;
        }
    }
    // When the listing fails, the map is empty and the loop is skipped, leaving the problem set
    // here as the result.
    const std::map<int, std::set<PortPair>> ports = streamPorts(capture, longest, outcome.problem);
    for (const auto& [stream, pairs] : ports) {
        const std::set<PortPair>& carried = pairs;
        const bool wanted = std::any_of(flows.begin(), flows.end(), [&](const ExpectedFlow& flow) {
            return carried.contains({flow.fromPort, flow.toPort});
        });
        if (!wanted)
            continue;
        StreamFollower follower(flows, outcome);
        const bool read =
            eachLine({{"tshark", "-n", "-r", capture, "-q", "-z",
                       "follow,tcp,raw," + std::to_string(stream)},
                      {},
                      {}},
                     longest, [&](std::string_view line) { return follower.line(line); });
        // Must come before the test of `read`, since a mismatch also makes eachLine return false
        // and would otherwise be reported as a tshark problem too.
        if (!outcome.failure.empty())
            break;
        if (!read) {
            outcome.problem = "tshark could not follow TCP stream " + std::to_string(stream);
            break;
        }
    }
    return outcome;
}
