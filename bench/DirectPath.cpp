/*
 * Gives the measurements a connection with no relay in it, by connecting to a loopback listener
 * that is kept for the object's whole life.
 */
#include "DirectPath.h"

#include "Net.h"

DirectPath::DirectPath() : m_listener(listenLoopback()) {}

std::optional<Pair> DirectPath::open(std::string& failure) {
    Pair pair;
    pair.device =
        connectWithin(boundPort(m_listener.get()), std::chrono::seconds(5), [] { return true; });
    m_server = acceptWithin(m_listener.get(), std::chrono::seconds(5));
    if (!pair.device.valid() || !m_server.valid()) {
        failure = "could not connect to the stand-in";
        return std::nullopt;
    }
    // The pair only borrows this descriptor; m_server owns it until close.
    pair.server = m_server.get();
    return pair;
}

void DirectPath::close(Pair& pair) {
    m_server.reset();
    finishConnection(pair.device);
}
