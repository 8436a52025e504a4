/*
 * Reads memory, socket and processor-time figures of a process from its entries under /proc. Each
 * query opens them anew, so a process that has gone gives an empty result rather than an old
 * figure. WaitUntilQuiet samples cpuTicks repeatedly and takes an unchanged sum as a sign of
 * idleness.
 */
#include "ProcessStatus.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::optional<double> statusMiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The callers' field names include the colon, so a longer name with the same beginning
        // does not match.
        if (line.rfind(field, 0) != 0)
            continue;
        std::istringstream fields(line.substr(field.size()));
        double kibibytes = 0;
        // The file counts in kB, so 2048 becomes 2 MiB.
        if (fields >> kibibytes)
            return kibibytes / 1024;
    }
    return std::nullopt;
}

// User and system time so far, in clock ticks.
std::optional<long long> cpuTicks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    // The command name in parentheses may hold blanks; the fields after it are plain.
    const std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(nameEnd + 1));
    std::string skipped;
    // Fields 3 to 13 (state to cmajflt), then utime and stime.
    for (int field = 3; field <= 13; ++field)
        fields >> skipped;
    long long user = 0;
    long long system = 0;
    if (!(fields >> user >> system))
        return std::nullopt;
    return user + system;
}

} // namespace

std::optional<double> PeakResidentMiB(pid_t pid) {
    return statusMiB(pid, "VmHWM:");
}

std::optional<double> ResidentMiB(pid_t pid) {
    return statusMiB(pid, "VmRSS:");
}

std::optional<int> SocketCount(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    if (error)
        return std::nullopt;
    int sockets = 0;
    for (const std::filesystem::directory_entry& entry : entries) {
        // A socket's link reads like "socket:[12345]". A descriptor closed since the listing only
        // sets the error and is not counted.
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.native().rfind("socket:", 0) == 0)
            ++sockets;
    }
    return sockets;
}

bool WaitUntilQuiet(pid_t pid, std::chrono::milliseconds quiet, std::chrono::milliseconds longest) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kLook{50};
    const Clock::time_point deadline = Clock::now() + longest;
    std::optional<long long> last = cpuTicks(pid);
    Clock::time_point quietSince = Clock::now();
    // An empty sample means the process can no longer be read, which ends the wait with false
    // although it uses no time.
    while (last && Clock::now() < deadline) {
        std::this_thread::sleep_for(kLook);
        const std::optional<long long> now = cpuTicks(pid);
        // Any change in the sum restarts the quiet time; with `quiet` at 200 ms, success takes
        // about four unchanged looks in a row.
        if (now != last)
            quietSince = Clock::now();
        else if (Clock::now() - quietSince >= quiet)
            return true;
        last = now;
    }
    return false;
}
