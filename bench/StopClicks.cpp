#include "StopClicks.h"

#include "FindBar.h"
#include "Flood.h"
#include "ProcessStatus.h"
#include "RelayProcess.h"
#include "XdotoolSession.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

using std::chrono::milliseconds;

// The stop button's middle, in the window's client area.
constexpr int kButtonX = 180;
constexpr int kButtonY = 19;
// The connections window's button.
constexpr int kConnectionsButtonX = 1164;
constexpr int kConnectionsButtonY = 19;
// Idle devices connect in bursts that fit the relay's queue of pending connections: beyond it
// the system drops handshakes, and a device retries only a second later.
constexpr int kIdleBurst = 2000;

std::optional<std::string> xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    return runForOutput({arguments, {{"LC_ALL", "C.UTF-8"}}, {}}, milliseconds(5000));
}

// The relay's window once its caption shows the service has started.
std::string findWindow(pid_t pid) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        const std::optional<std::string> found =
            xdotool({"search", "--pid", std::to_string(pid), "--onlyvisible", "--name",
                     "^TCP设备测试连接器"});
        if (found && !found->empty())
            return found->substr(0, found->find('\n'));
        std::this_thread::sleep_for(milliseconds(200));
    }
    return {};
}

// Opens the connections window with its button, then raises the relay's window above it again
// (Xvfb runs no window manager), so that the stop button stays where the clicks go.
std::string openConnectionsWindow(pid_t pid, XdotoolSession& pointer, const std::string& window) {
    if (!pointer.send("mousemove --window " + window + ' ' + std::to_string(kConnectionsButtonX) +
                      ' ' + std::to_string(kConnectionsButtonY)) ||
        !pointer.send("click 1") || !pointer.sync(milliseconds(5000)))
        return "xdotool could not click the connections button";
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::optional<std::string> found = xdotool(
            {"search", "--pid", std::to_string(pid), "--onlyvisible", "--name", "^连接列表$"});
        if (found && !found->empty())
            break;
        if (Clock::now() >= deadline)
            return "the connections window did not open";
        std::this_thread::sleep_for(milliseconds(200));
    }
    if (!pointer.send("windowraise " + window) || !pointer.sync(milliseconds(5000)))
        return "xdotool could not raise the relay's window";
    return {};
}

// Devices that connect and send nothing, once the relay has taken every one of them (it holds
// a socket more for each); empty, with why, when it has not within the patience.
std::vector<Fd> connectIdle(RelayProcess& relay, int count, std::chrono::seconds patience,
                            std::string& why) {
    std::vector<Fd> devices;
    const int before = SocketCount(relay.pid()).value_or(0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(relay.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Clock::time_point deadline = Clock::now() + patience;
    while (static_cast<int>(devices.size()) < count) {
        const int burst = std::min(kIdleBurst, count - static_cast<int>(devices.size()));
        for (int i = 0; i < burst; ++i) {
            Fd device(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (!device.valid() ||
                (::connect(device.get(), reinterpret_cast<const sockaddr*>(&address),
                           sizeof address) != 0 &&
                 errno != EINPROGRESS)) {
                why = "an idle device could not connect";
                return {};
            }
            devices.push_back(std::move(device));
        }
        const int wanted = before + static_cast<int>(devices.size());
        while (SocketCount(relay.pid()).value_or(0) < wanted) {
            if (Clock::now() >= deadline) {
                why = "the relay did not take every idle device within the patience allowed";
                return {};
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    return devices;
}

double millisBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void fail(StopClickOutcome& outcome, std::string why, bool outOfTime = false) {
    outcome.failure = std::move(why);
    outcome.timedOut = outOfTime;
}

// One click while traffic flows; adds its figures, or sets the outcome's failure.
void clickOnce(RelayProcess& relay, XdotoolSession& pointer, const std::string& window,
               const StopClickPlan& plan, StopClickOutcome& outcome) {
    const std::chrono::seconds patience = plan.patience;
    // After a stop the listener re-opens within about three seconds.
    Fd device = relay.connectDevice(std::chrono::seconds(10));
    if (!device.valid())
        return fail(outcome, "the listener did not re-open after a stop");
    std::string why;
    const std::vector<Fd> idle = connectIdle(relay, plan.idleDevices, patience, why);
    if (!why.empty())
        return fail(outcome, why, true);
    Flood deviceFlood(device.get(), plan.lineBreaks ? Pattern::repeating('\n') : Pattern(11));
    // The device's first block re-opens the link when a stop has closed it.
    const int link = relay.link(patience);
    if (link < 0)
        return fail(outcome, "the relay did not re-open its link", true);
    Flood serverFlood(link, plan.serverAnswers ? std::optional(Pattern(12)) : std::nullopt);
    const auto flowing = [&] {
        return serverFlood.bytesIn() > 0 &&
               (!plan.serverAnswers || plan.heldTowardDevice || deviceFlood.bytesIn() > 0);
    };
    if (!pointer.send("mousemove --window " + window + ' ' + std::to_string(kButtonX) + ' ' +
                      std::to_string(kButtonY)) ||
        !pointer.sync(milliseconds(5000)))
        return fail(outcome, "xdotool could not move the pointer");
    // A busy relay may take a while before the first bytes come through either way.
    const Clock::time_point waitUntil = Clock::now() + patience;
    while (!flowing() && Clock::now() < waitUntil && !deviceFlood.endedAt() &&
           !serverFlood.endedAt())
        std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(plan.floodMillis));
    if (deviceFlood.endedAt() || serverFlood.endedAt())
        return fail(outcome, "a connection ended before the click");
    if (!flowing())
        return fail(outcome, "no traffic through the relay within the patience allowed", true);
    // The button acts on its release; the press goes first, untimed.
    if (!pointer.send("mousedown 1") || !pointer.sync(milliseconds(5000)))
        return fail(outcome, "xdotool could not press the button");
    const Clock::time_point clicked = Clock::now();
    if (!pointer.send("mouseup 1") || !pointer.sync(milliseconds(5000)))
        return fail(outcome, "xdotool could not release the button");
    outcome.clickCommand.push_back(millisBetween(clicked, Clock::now()));
    const std::optional<Clock::time_point> ended = deviceFlood.waitForEnd(patience);
    if (!ended) {
        outcome.delays.push_back(millisBetween(clicked, Clock::now()));
        return fail(outcome,
                    "a click was not handled within " + std::to_string(patience.count()) +
                        " s (that wait is recorded as its delay, a lower bound)",
                    true);
    }
    outcome.delays.push_back(millisBetween(clicked, *ended));
    // The stop closes the link too; a new one comes with the next device's first block.
    serverFlood.waitForEnd(std::chrono::seconds(5));
    serverFlood.stop();
    relay.dropLink();
}

} // namespace

StopClickOutcome measureStopClicks(RelayProcess& relay, const StopClickPlan& plan) {
    StopClickOutcome outcome;
    const std::string window = findWindow(relay.pid());
    if (window.empty()) {
        fail(outcome, "the relay's window was not found");
        return outcome;
    }
    XdotoolSession pointer;
    if (!pointer.valid()) {
        fail(outcome, "xdotool could not be started");
        return outcome;
    }
    if (!plan.findText.empty()) {
        // A stop just before restarts the service within seconds, which the window shows; a
        // device that connects once the listener is back makes it show that before the bar.
        Fd device = relay.connectDevice(std::chrono::seconds(10));
        if (!device.valid()) {
            fail(outcome, "the listener did not re-open after a stop");
            return outcome;
        }
        finishConnection(device);
        // A bar that could not be seen to open is no wrong byte: the clicks are skipped with
        // the reason, and the exit status stays for the relay's own faults.
        const FindBarOutcome findBar = openFindBar(pointer, window, plan.findText);
        if (!findBar.why.empty()) {
            outcome.skipped = findBar.why;
            return outcome;
        }
    }
    if (plan.idleDevices > 0) {
        const std::string why = openConnectionsWindow(relay.pid(), pointer, window);
        if (!why.empty()) {
            fail(outcome, why);
            return outcome;
        }
    }
    for (int i = 0; i < plan.clicks && outcome.failure.empty(); ++i)
        clickOnce(relay, pointer, window, plan, outcome);
    return outcome;
}
