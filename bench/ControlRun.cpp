/*
 * Measures a relay while its control interface is in use, with one relay serving three
 * measurements in turn. The first times GET /status on a keep-alive connection, the second times
 * how fast a device's block wakes a waiting GET /events, and the third compares a transfer alone
 * with one made while a background thread polls. ControlClient does the HTTP for all three and
 * keeps bytes beyond one answer for the next. The figures go to the scenario's ledger under names
 * that start with "control.".
 */
#include "ControlRun.h"

#include "Scenario.h"
#include "Stats.h"

#include <atomic>
#include <regex>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Both the relay's settings and the client's Authorization header take the token from here, so the
// two match.
constexpr const char* kToken = "bench-token-0123456789";
// Applies to a send and to an answer separately, so one get can take about twice this long.
constexpr auto kAnswerLongest = seconds(10);

std::string controlSection(std::uint16_t port) {
    return "\n[Control]\nEnabled=1\nToken=" + std::string(kToken) +
           "\nPort=" + std::to_string(port) + '\n';
}

// One keep-alive connection to the interface, asking one thing at a time.
class ControlClient {
public:
    explicit ControlClient(std::uint16_t port)
        : m_fd(connectWithin(port, seconds(10), [] { return true; })) {}

    bool valid() const { return m_fd.valid(); }

    bool send(const std::string& target) {
        const std::string request = "GET " + target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                    kToken + "\r\n\r\n";
        std::size_t sent = 0;
        const Clock::time_point deadline = Clock::now() + kAnswerLongest;
        // sendSome may take only part of the request, so each round goes on from the first unsent
        // byte.
        while (sent < request.size() && Clock::now() < deadline) {
            const std::optional<std::size_t> moved =
                sendSome(m_fd.get(), request.data() + sent, request.size() - sent);
            if (!moved)
                return false;
            sent += *moved;
        }
        return sent == request.size();
    }

    // The body of the next answer; nothing when none came whole in time.
    std::optional<std::string> answer() {
        const Clock::time_point deadline = Clock::now() + kAnswerLongest;
        std::size_t headEnd = std::string::npos;
        std::size_t length = 0;
        while (Clock::now() < deadline) {
            // The search runs until the end of the head is found and then not again; headEnd and
            // length keep their values while the body is still coming in.
            if (headEnd == std::string::npos &&
                (headEnd = m_buffer.find("\r\n\r\n")) != std::string::npos) {
                static const std::regex contentLength("Content-Length: (\\d+)", std::regex::icase);
                std::smatch match;
                const std::string head = m_buffer.substr(0, headEnd);
                // Without a Content-Length the length stays 0, and the answer counts as whole with
                // an empty body.
                if (std::regex_search(head, match, contentLength))
                    length = std::stoul(match[1].str());
            }
            // The 4 is the blank line that ends the head. With headEnd at 80 and a length of 20,
            // the answer is whole at 104 bytes, and whatever lies beyond stays in the buffer for
            // the next call.
            if (headEnd != std::string::npos && m_buffer.size() >= headEnd + 4 + length) {
                std::string body = m_buffer.substr(headEnd + 4, length);
                m_buffer.erase(0, headEnd + 4 + length);
                return body;
            }
            char chunk[65536];
            const std::optional<std::size_t> got = recvSome(m_fd.get(), chunk, sizeof chunk);
            if (!got)
                return std::nullopt;
            m_buffer.append(chunk, *got);
        }
        return std::nullopt;
    }

    std::optional<std::string> get(const std::string& target) {
        if (!send(target))
            return std::nullopt;
        return answer();
    }

private:
    Fd m_fd;
    std::string m_buffer;
};

// A top-level number of an answer; the keys come sorted, after the events and their bytes, so
// the search goes from the end.
std::uint64_t numberIn(const std::string& body, const std::string& key) {
    // For the key last, a body ending in "last":42} gives 42, as stoull stops at the brace. Twenty
    // characters hold the largest 64-bit number, and a missing key gives 0.
    const std::string field = '"' + key + "\":";
    const std::size_t at = body.rfind(field);
    return at == std::string::npos ? 0 : std::stoull(body.substr(at + field.size(), 20));
}

void statusRoundTrips(Scenario& scenario, std::uint16_t port) {
    ControlClient client(port);
    std::vector<double> micros;
    // If the client could not connect, the loop is never entered, and the empty list leads to the
    // failure below.
    for (int trip = 0; client.valid() && trip < scenario.sizes().roundTrips; ++trip) {
        const Clock::time_point start = Clock::now();
        if (!client.get("/status"))
            return scenario.ledger().incomplete("control: GET /status not answered", true);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (micros.empty())
        return scenario.ledger().failure("control: could not connect to the interface");
    scenario.ledger().record("control.status_p50_us", Percentile(micros, 50), "us");
    scenario.ledger().record("control.status_p99_us", Percentile(micros, 99), "us");
}

// A request waits for events; a device's block of 32 bytes wakes it. The request is given a
// moment to arrive before the block, so the figure is the wake-up, not the request's way in.
void eventWakeUps(Scenario& scenario, RelayProcess& relay, std::uint16_t port) {
    ControlClient client(port);
    std::string why;
    std::optional<Pair> pair = relay.open(why);
    // Asked without a wait, only to learn where the events stand now, so that the first waiting
    // request asks for later ones.
    const std::optional<std::string> first = client.valid() ? client.get("/events") : std::nullopt;
    if (!pair || !first)
        return scenario.ledger().failure("control: no device or no events: " + why);
    std::uint64_t last = numberIn(*first, "newest");
    const std::string block(32, 'e');
    std::vector<double> micros;
    char echo[64];
    for (int trip = 0; trip < scenario.sizes().roundTrips / 4; ++trip) {
        if (!client.send("/events?wait=10&after=" + std::to_string(last)))
            break;
        std::this_thread::sleep_for(milliseconds(2));
        const Clock::time_point start = Clock::now();
        if (!sendSome(pair->device.get(), block.data(), block.size()))
            break;
        const std::optional<std::string> answer = client.answer();
        if (!answer)
            return scenario.ledger().incomplete("control: a waiting GET /events never woke", true);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // The next request asks for what follows this event, so it waits for the next block
        // instead of returning with one already reported.
        last = numberIn(*answer, "last");
        // Empties the server end before the next trip, outside the timed part. A lost connection
        // counts as a full block, which ends the loop instead of repeating it forever.
        for (std::size_t got = 0; got < block.size();)
            got += recvSome(pair->server, echo, block.size() - got).value_or(block.size());
    }
    relay.close(*pair);
    scenario.ledger().record("control.event_wake_p50_us", Percentile(micros, 50), "us");
    scenario.ledger().record("control.event_wake_p99_us", Percentile(micros, 99), "us");
}

// Polls /events as fast as the answers come, each time after the last it was given.
class Poller {
public:
    explicit Poller(std::uint16_t port)
        : m_thread([this, port] {
              ControlClient client(port);
              std::uint64_t last = 0;
              // The stop flag is looked at between requests, so the join in the destructor may
              // have to wait for the answer under way.
              while (client.valid() && !m_stop) {
                  const std::optional<std::string> answer =
                      client.get("/events?wait=1&after=" + std::to_string(last));
                  if (!answer)
                      return;
                  last = numberIn(*answer, "last");
                  ++m_answers;
              }
          }) {}
    ~Poller() {
        m_stop = true;
        m_thread.join();
    }
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;
    // The thread holds this object's address, so the object must stay where it is.
    Poller(Poller&&) = delete;
    Poller& operator=(Poller&&) = delete;

    int answers() const { return m_answers; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answers{0};
    // Declared last so that both atomics are initialised before the thread starts to use them.
    std::thread m_thread;
};

void throughputWhilePolled(Scenario& scenario, RelayProcess& relay, std::uint16_t port) {
    const Pattern pattern(kDeviceSeed);
    const std::uint64_t bytes = scenario.sizes().throughput;
    // Runs one device-to-server transfer of the same size and pattern each time, so that the two
    // figures differ by the polling alone. A transfer that failed records nothing.
    const auto once = [&](const std::string& key) {
        const std::optional<TransferOutcome> outcome =
            scenario.transfer(relay, Traffic(true, bytes, &pattern), "control " + key);
        if (outcome && outcome->stream.failure.empty())
            scenario.ledger().record("control." + key + "_MBps",
                                     outcome->stream.megabytesPerSecond(), "MB/s");
    };
    once("device_to_server");
    {
        // Polling lasts as long as this block: it covers the second transfer, and the thread has
        // ended before the ratio is taken.
        const Poller poller(port);
        once("device_to_server_polled");
        scenario.ledger().record("control.poll_answers", poller.answers(), "");
    }
    scenario.ledger().ratio("control.polled_share", "control.device_to_server_polled_MBps",
                            "control.device_to_server_MBps");
}

} // namespace

void MeasureControl(Scenario& scenario) {
    // The port is chosen before the relay starts because it has to be written into the relay's
    // settings.
    const std::uint16_t port = freePort();
    std::unique_ptr<RelayProcess> relay =
        scenario.startRelay(false, controlSection(port), FrontEnd::Service);
    if (!relay)
        return;
    std::fprintf(stderr, "control interface: round trips, wake-ups, throughput polled\n");
    statusRoundTrips(scenario, port);
    eventWakeUps(scenario, *relay, port);
    throughputWhilePolled(scenario, *relay, port);
}
