#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct xcb_connection_t;

// Reads what one X window shows, to tell whether something appeared in it. Connects to the X
// server named by DISPLAY.
class WindowImage {
public:
    explicit WindowImage(std::uint32_t window);
    WindowImage(const WindowImage&) = delete;
    WindowImage& operator=(const WindowImage&) = delete;
    ~WindowImage();

    bool valid() const { return m_connection != nullptr; }
    // A fingerprint of the window's pixels now; nothing when they could not be read.
    std::optional<std::size_t> fingerprint();

private:
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window;
};
