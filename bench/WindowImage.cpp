/*
 * Reduces a window's current pixels to one hash, so that two calls can be compared to see a
 * change. The constructor opens an X connection of its own, and without one fingerprint() returns
 * nothing.
 */
#include "WindowImage.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <string_view>

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

} // namespace

WindowImage::WindowImage(std::uint32_t window) : m_window(window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, and that too must be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
}

WindowImage::~WindowImage() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

std::optional<std::size_t> WindowImage::fingerprint() {
    if (!m_connection)
        return std::nullopt;
    // Asked anew each time, since the window may have been resized and the image request must stay
    // within its bounds.
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_window), nullptr));
    if (!geometry)
        return std::nullopt;
    const Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(m_connection,
                            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0, 0,
                                          geometry->width, geometry->height, ~std::uint32_t{0}),
                            nullptr));
    if (!image)
        return std::nullopt;
    // Only a view into the reply, which must outlive the hashing.
    const std::string_view pixels(reinterpret_cast<const char*>(xcb_get_image_data(image.get())),
                                  static_cast<std::size_t>(xcb_get_image_data_length(image.get())));
    return std::hash<std::string_view>{}(pixels);
}
