/*
 * Starts other programs with posix_spawnp and looks after them until they end. A shared helper
 * sets up the streams and the environment, and a Child then owns the process id: waitFor polls for
 * the end and keeps the exit status, and running, stop and the destructor build on it. Once a
 * status is kept, the process id is not waited for or signalled again, because the kernel may have
 * given it to another process. runForOutput adds a pipe and a time limit for commands run to their
 * end.
 */
#include "Child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        // Leaving overridden names out here keeps them from appearing twice, where the child could
        // find the old value first. An entry without '=' is compared whole, since substr then
        // takes the full text.
        if (!overrides.contains(text.substr(0, text.find('='))))
            merged.push_back(text);
    }
    for (const auto& [name, value] : overrides) {
        std::string entry = name;
        entry += '=';
        entry += value;
        merged.push_back(std::move(entry));
    }
    return merged;
}

// The result points into the strings, so they must outlive it and stay unchanged while it is used.
// The closing null is the end mark that argv and the environment need.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (std::string& text : strings)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Spawns with standard input from inputFd (or /dev/null) and standard output to outputFd (or
// with standard error to the launch's file).
pid_t spawn(const Child::Launch& launch, int inputFd, int outputFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) {
        // The pipe ends are close-on-exec, but a copy made by dup2 is not, so the child keeps just
        // the copies.
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        const std::string path = launch.outputPath.empty() ? "/dev/null" : launch.outputPath;
        posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Copying after the open makes both streams share one file offset, so neither overwrites
        // the other's text.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::vector<std::string> argv = launch.argv;
    std::vector<std::string> environment = mergedEnvironment(launch.environment);
    pid_t pid = -1;
    // The pointer vectors are temporaries that last until the call has returned. posix_spawnp
    // gives its error as the result, not in errno.
    const int failed = ::posix_spawnp(&pid, argv.front().c_str(), &actions, nullptr,
                                      pointers(argv).data(), pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

} // namespace

std::optional<Child> Child::start(const Launch& launch) {
    const pid_t pid = spawn(launch, -1, -1);
    if (pid < 0)
        return std::nullopt;
    return Child(pid);
}

std::optional<Child> Child::startTalking(const Launch& launch, Fd& toChild, Fd& fromChild) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return std::nullopt;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return std::nullopt;
    }
    // These two close when the function returns; if this program kept childOutput open, fromChild
    // would not see end of file when the child ends.
    const Fd childInput(input[0]);
    const Fd childOutput(output[1]);
    // The caller's descriptors are replaced before the spawn, so they change even when the program
    // cannot be started.
    toChild = Fd(input[1]);
    fromChild = Fd(output[0]);
    const pid_t pid = spawn(launch, childInput.get(), childOutput.get());
    if (pid < 0)
        return std::nullopt;
    return Child(pid);
}

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_status(other.m_status) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        stop();
        // The -1 leaves the other with nothing to stop; otherwise both would signal the same
        // process.
        m_pid = std::exchange(other.m_pid, -1);
        m_status = other.m_status;
    }
    return *this;
}

Child::~Child() {
    stop();
}

bool Child::running() {
    return !waitFor(milliseconds(0));
}

std::optional<int> Child::waitFor(milliseconds timeout) {
    if (m_pid < 0 || m_status)
        return m_status;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid || (ended < 0 && errno != EINTR)) {
            // An end by signal is reported the way a shell does it: SIGKILL is 9, so it gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        // Checked after waitpid, so a timeout of zero still looks once, which running relies on.
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

void Child::stop(milliseconds grace) {
    if (m_pid < 0 || m_status)
        return;
    ::kill(m_pid, SIGTERM);
    if (waitFor(grace))
        return;
    ::kill(m_pid, SIGKILL);
    // Collects the killed process, so that it does not stay behind as a zombie.
    waitFor(milliseconds(3000));
}

std::optional<std::string> runForOutput(const Child::Launch& launch, milliseconds timeout) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    Fd reading(ends[0]);
    Fd writing(ends[1]);
    const pid_t pid = spawn(launch, -1, writing.get());
    // While this program held a writing end, read could not report end of file.
    writing.reset();
    if (pid < 0)
        return std::nullopt;
    Child child(pid);
    std::string output;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        pollfd waiting{reading.get(), POLLIN, 0};
        // Waiting 50 ms at a time lets the loop notice the deadline while the command prints
        // nothing.
        if (::poll(&waiting, 1, 50) != 1)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(reading.get(), buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    const std::optional<int> status = child.waitFor(std::max(left, milliseconds(0)));
    // An empty status also differs from 0, so a timeout leaves here too, and the child's
    // destructor then stops the command.
    if (status != 0)
        return std::nullopt;
    return output;
}
