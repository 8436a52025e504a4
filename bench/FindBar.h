#pragma once

#include <string>

class XdotoolSession;

struct FindBarOutcome {
    // Empty when the find bar is open and searching; else why it could not be seen to open
    // (no find bar at all, or a window that never came to rest).
    std::string why;
};

// Opens the find bar of the relay's device pane (a click into the pane, then Ctrl+F) and
// searches for `text` (one word, no blanks). Whether a bar opened is read from the window's
// pixels: the window is watched until it rests, then after Ctrl+F, Escape and Ctrl+F again;
// pictures never seen at rest that come and go with the keys are the bar. Needs no traffic
// meanwhile, and the pointer session of the clicks.
FindBarOutcome openFindBar(XdotoolSession& pointer, const std::string& window,
                           const std::string& text);
