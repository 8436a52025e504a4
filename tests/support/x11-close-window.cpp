// Asks one X window to close the way a window manager's close box does: a WM_DELETE_WINDOW
// message of the WM_PROTOCOLS kind sent to the window itself. Tests need it because no window
// manager runs under Xvfb, so nothing else turns a close request into that message.
//
// Usage: x11-close-window <window id>   (decimal, or hexadecimal with 0x)
// Exits 0 once the message has been delivered to the X server.

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

int fail(const char* what) {
    std::fprintf(stderr, "x11-close-window: %s\n", what);
    return 1;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A window manager only sends the message to a window that asks for it; anything else it would
// have to kill, which is not what this tool is for.
bool acceptsDeleteWindow(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t protocols,
                         xcb_atom_t deleteWindow) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, protocols, XCB_ATOM_ATOM, 0, 32),
        nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int index = 0; index < count; ++index) {
        if (atoms[index] == deleteWindow)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2)
        return fail("usage: x11-close-window <window id>");
    char* end = nullptr;
    errno = 0;
    const unsigned long id = std::strtoul(argv[1], &end, 0);
    if (errno != 0 || end == argv[1] || *end != '\0' || id == 0 || id > 0xFFFFFFFFUL)
        return fail("not a window id");
    const auto window = static_cast<xcb_window_t>(id);

    const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()))
        return fail("cannot connect to the X server");

    const xcb_atom_t protocols = atom(connection.get(), "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection.get(), "WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE)
        return fail("cannot intern the window-manager atoms");
    if (!acceptsDeleteWindow(connection.get(), window, protocols, deleteWindow))
        return fail("the window does not exist or does not take WM_DELETE_WINDOW");

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = deleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // The checked request reports a window that vanished in the meantime.
    const Reply<xcb_generic_error_t> error(xcb_request_check(
        connection.get(),
        xcb_send_event_checked(connection.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&message))));
    if (error)
        return fail("the X server refused the message");
    return 0;
}
