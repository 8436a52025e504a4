#include "FindBar.h"

#include "WindowImage.h"
#include "XdotoolSession.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// A point inside the device pane, in the window's client area.
constexpr int kPaneX = 300;
constexpr int kPaneY = 300;
// Long enough to see a text cursor blink both ways (Qt blinks every half second).
constexpr int kLooks = 12;
constexpr milliseconds kLookInterval{100};
// A window at rest shows at most two pictures: with and without the text cursor.
constexpr std::size_t kRestingPictures = 2;
// The longest wait for the window to come to rest (a stop's restart adds lines for a while).
constexpr int kLongestWatches = 10;

// The pictures the window showed over a while, in order.
std::vector<std::size_t> watch(WindowImage& image) {
    std::vector<std::size_t> seen;
    for (int look = 0; look < kLooks; ++look) {
        if (const std::optional<std::size_t> picture = image.fingerprint())
            seen.push_back(*picture);
        std::this_thread::sleep_for(kLookInterval);
    }
    return seen;
}

// The pictures of the window at rest; empty when it did not come to rest.
std::set<std::size_t> resting(WindowImage& image) {
    for (int watches = 0; watches < kLongestWatches; ++watches) {
        const std::vector<std::size_t> seen = watch(image);
        std::set<std::size_t> distinct(seen.begin(), seen.end());
        if (!distinct.empty() && distinct.size() <= kRestingPictures)
            return distinct;
    }
    return {};
}

// Whether the last looks all show something the resting window never did: an open bar stays.
bool shows(const std::vector<std::size_t>& looks, const std::set<std::size_t>& idle) {
    constexpr std::size_t kLastLooks = 3;
    if (looks.size() < kLastLooks)
        return false;
    return std::none_of(looks.end() - kLastLooks, looks.end(),
                        [&](std::size_t picture) { return idle.contains(picture); });
}

} // namespace

FindBarOutcome openFindBar(XdotoolSession& pointer, const std::string& window,
                           const std::string& text) {
    WindowImage image(static_cast<std::uint32_t>(std::strtoul(window.c_str(), nullptr, 10)));
    if (!image.valid())
        return {"the X server could not be reached to read the window"};
    if (!pointer.send("mousemove --window " + window + ' ' + std::to_string(kPaneX) + ' ' +
                      std::to_string(kPaneY)) ||
        !pointer.send("click 1") || !pointer.sync(milliseconds(5000)))
        return {"xdotool could not click into the device pane"};
    // Ctrl+F shows the bar, Escape hides it again, Ctrl+F shows it once more and leaves it open
    // for the clicks: a change that comes and goes with the keys is the bar, not something else
    // the window drew meanwhile. Each time the window is back at rest its pictures are taken
    // afresh: the pane that Escape gives the focus to may show a text cursor it did not before.
    for (const char* key : {"key ctrl+f", "key Escape", "key ctrl+f"}) {
        const std::set<std::size_t> idle = resting(image);
        if (idle.empty())
            return {"the window did not come to rest, or its pixels could not be read"};
        if (!pointer.send(key) || !pointer.sync(milliseconds(5000)))
            return {"xdotool could not press a key"};
        const bool opening = std::string(key) != "key Escape";
        if (opening && !shows(watch(image), idle))
            return {"the program has no find bar (Ctrl+F in the device pane changed nothing)"};
    }
    if (!pointer.send("type --delay 0 " + text) || !pointer.send("key Return") ||
        !pointer.sync(milliseconds(5000)))
        return {"xdotool could not type the search text"};
    return {};
}
