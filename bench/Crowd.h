#pragma once

#include "Net.h"
#include "Pattern.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

class RelayProcess;

// Where the devices' blocks reach the server end.
enum class BlockArrival {
    Link,    // one connection carries them all, one after the other (the relay's link)
    Listener // every device's connection is accepted and carries its own block
};

struct CrowdOutcome {
    int connected = 0;
    int delivered = 0;
    // From the first connect call until every connect completed, and every block arrived.
    std::optional<double> allConnectedSeconds;
    std::optional<double> allDeliveredSeconds;
    // Until every block arrived or the wait ended.
    double seconds = 0;
    // A device that could not connect, a block that arrived wrong, a link that ended.
    std::string failure;
};

// Devices that connect at once, each sending one 64-byte block of its own (its number, then
// bytes only it sends), so every block that reaches the server can be told apart and checked.
class Crowd {
public:
    explicit Crowd(int devices);
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    int size() const { return m_size; }
    int device(int index) const { return m_devices[static_cast<std::size_t>(index)].get(); }

    // Starts every device's connect to 127.0.0.1:port at once; each sends its block as soon as
    // its connect completes. Reads the blocks from `server` as they arrive. Returns once every
    // block has arrived, something failed, or `longest` has passed.
    CrowdOutcome connect(std::uint16_t port, BlockArrival arrival, int server,
                         Clock::duration longest);
    // The device that receives a block the server sends on the link: the one the relay takes
    // for the first. Nothing, with why, when none did within the patience (`timedOut`) or the
    // block arrived wrong.
    std::optional<int> findFirst(int link, Clock::duration patience, std::string& why,
                                 bool& timedOut);
    // Closes every device at once.
    void leave();
    // Once all have left: a new device's block reaches the server and the server's next block
    // reaches that device, so no device that left is still taken for the first.
    bool newcomerIsServed(RelayProcess& relay, int link, Clock::duration patience,
                          std::string& why);

private:
    // Takes bytes that arrived from one connection of the server end; false, with the failure,
    // when they are not whole blocks of distinct devices.
    bool take(int source, const char* data, std::size_t size, std::string& failure);
    bool readFrom(int source, std::string& failure);

    int m_size;
    Pattern m_pattern;
    std::vector<Fd> m_devices;
    std::vector<Fd> m_accepted;
    std::map<int, std::string> m_partial;
    // Indexed by device number; one more for the newcomer.
    std::vector<bool> m_arrived;
    int m_delivered = 0;
};
