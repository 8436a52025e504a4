#pragma once

#include "platform/SocketDispatcher.h"

// One socket's place in its thread's epoll set, held by whatever serves the socket now (a
// connection, and after the peer's end its drain). Stopping takes effect at once, so the
// socket may be stopped and closed from any handler, its own included; stop it before closing
// the descriptor.
class SocketWatch final {
public:
    SocketWatch() = default;
    ~SocketWatch();
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;
    SocketWatch(SocketWatch&& other) noexcept;
    SocketWatch& operator=(SocketWatch&& other) noexcept;

    // Watches the descriptor for what is asked, stopping an earlier watch first. Returns 0, or
    // the system error that kept it from being watched (nothing is watched then).
    int start(int descriptor, SocketDispatcher::Handlers handlers, bool read, bool write);
    // For the one that takes the socket over.
    void setHandlers(SocketDispatcher::Handlers handlers);
    // Returns 0, or the system error that kept the interest from changing.
    int setInterest(bool read, bool write);
    void stop();

private:
    std::shared_ptr<SocketDispatcher> m_dispatcher;
    std::shared_ptr<SocketDispatcher::Registration> m_registration;
};
