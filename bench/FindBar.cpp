#include "FindBar.h"

#include "WindowImage.h"
#include "XdotoolSession.h"

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

using std::chrono::milliseconds;

// A point inside the device pane, in the window's client area.
constexpr int kPaneX = 300;
constexpr int kPaneY = 300;
// Long enough to see a text cursor blink both ways (Qt blinks every half second).
constexpr int kLooks = 12;
constexpr milliseconds kLookInterval{100};

// The pictures the window showed over a while.
std::set<std::size_t> watch(WindowImage& image) {
    std::set<std::size_t> seen;
    for (int look = 0; look < kLooks; ++look) {
        if (const std::optional<std::size_t> picture = image.fingerprint())
            seen.insert(*picture);
        std::this_thread::sleep_for(kLookInterval);
    }
    return seen;
}

} // namespace

FindBarOutcome openFindBar(XdotoolSession& pointer, const std::string& window,
                           const std::string& text) {
    WindowImage image(static_cast<std::uint32_t>(std::strtoul(window.c_str(), nullptr, 10)));
    if (!image.valid())
        return {"the X server could not be reached to read the window", false};
    if (!pointer.send("mousemove --window " + window + ' ' + std::to_string(kPaneX) + ' ' +
                      std::to_string(kPaneY)) ||
        !pointer.send("click 1") || !pointer.sync(milliseconds(5000)))
        return {"xdotool could not click into the device pane", false};
    const std::set<std::size_t> idle = watch(image);
    if (idle.empty())
        return {"the window's pixels could not be read", false};
    if (!pointer.send("key ctrl+f") || !pointer.sync(milliseconds(5000)))
        return {"xdotool could not press Ctrl+F", false};
    bool changed = false;
    for (const std::size_t picture : watch(image))
        changed = changed || !idle.contains(picture);
    if (!changed)
        return {"the program has no find bar (Ctrl+F in the device pane changed nothing)", true};
    if (!pointer.send("type --delay 0 " + text) || !pointer.send("key Return") ||
        !pointer.sync(milliseconds(5000)))
        return {"xdotool could not type the search text", false};
    return {};
}
