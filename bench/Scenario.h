#pragma once

#include "Ledger.h"
#include "Measurements.h"
#include "Path.h"
#include "RelayProcess.h"
#include "StopClicks.h"
#include "Streams.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The seeds of what devices and what the server send.
inline constexpr std::uint32_t kDeviceSeed = 1;
inline constexpr std::uint32_t kServerSeed = 2;

// One direction of traffic through a path.
struct Traffic {
    Traffic(bool toServer, std::uint64_t size, const Pattern* content)
        : towardServer(toServer), bytes(size), pattern(content) {}

    bool towardServer = true;
    std::uint64_t bytes = 0;
    const Pattern* pattern = nullptr;
    std::size_t writeSize = kStreamChunk;
    std::optional<Clock::duration> sendFor;
    std::optional<double> writesPerSecond;
    Clock::duration stall{0};
};

struct TransferOutcome {
    StreamOutcome stream;
    // The device end's own port, to find its connection again (in a record, say).
    std::uint16_t devicePort = 0;
};

// What every measurement needs: the run's settings, its ledger, and the steps they share.
class Scenario {
public:
    Scenario(const Settings& settings, Ledger& ledger) : m_settings(settings), m_ledger(ledger) {}

    const Sizes& sizes() const { return m_settings.sizes; }
    Ledger& ledger() { return m_ledger; }
    bool wanted(const std::string& name) const {
        return m_settings.only.empty() || m_settings.only.contains(name);
    }
    // The hex display settings a traffic shape is measured with.
    std::vector<bool> hexSettings() const {
        return sizes().hexOffToo ? std::vector<bool>{false, true} : std::vector<bool>{true};
    }

    // A relay with its service up; nothing, with a failure recorded, when it did not come up.
    std::unique_ptr<RelayProcess> startRelay(bool showHex, const std::string& moreSettings = {},
                                             FrontEnd frontEnd = FrontEnd::Window);
    // Runs one measurement on a running relay, starting one first if needed. A relay that
    // failed a measurement or ended is dropped, since bytes it still holds would spoil the next.
    void onRelay(std::unique_ptr<RelayProcess>& relay, bool showHex,
                 const std::function<void(RelayProcess&)>& measure,
                 FrontEnd frontEnd = FrontEnd::Window);
    // A device pair on the path, one stream between its ends, `beforeClose` (when given), the
    // pair closed again. Nothing when no pair could be made; a stream that did not complete is
    // recorded under `label`.
    std::optional<TransferOutcome> transfer(Path& path, const Traffic& traffic,
                                            const std::string& label,
                                            const std::function<void()>& beforeClose = {});
    // Stop clicks on the relay, their figures recorded as `key`.max_ms and so on.
    void stopClicks(RelayProcess& relay, const StopClickPlan& plan, const std::string& key);

private:
    const Settings& m_settings;
    Ledger& m_ledger;
};

// The longest a transfer may take: slower than 4 MB/s after a one-minute allowance is given up.
Clock::duration LimitFor(std::uint64_t bytes);
// A path's name as the first part of a figure's key: "relay hex off" -> "relay_hex_off".
std::string KeyOf(const std::string& pathName);
