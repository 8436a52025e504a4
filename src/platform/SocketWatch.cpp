/*
 * Ties a descriptor's registration with the calling thread's dispatcher to the lifetime of an
 * object. Both pointers are filled by start and emptied together by stop, which a restart, a move
 * assignment and destruction all run first; the descriptor itself is not closed here.
 */
#include "platform/SocketWatch.h"

#include <cerrno>

SocketWatch::~SocketWatch() {
    stop();
}

// The source is left with null pointers, so its own destructor finds no registration to remove.
SocketWatch::SocketWatch(SocketWatch&& other) noexcept
    : m_dispatcher(std::move(other.m_dispatcher)), m_registration(std::move(other.m_registration)) {
}

SocketWatch& SocketWatch::operator=(SocketWatch&& other) noexcept {
    if (this != &other) {
        stop();
        m_dispatcher = std::move(other.m_dispatcher);
        m_registration = std::move(other.m_registration);
    }
    return *this;
}

int SocketWatch::start(int descriptor, SocketDispatcher::Handlers handlers, bool read, bool write) {
    stop();
    std::shared_ptr<SocketDispatcher> dispatcher = SocketDispatcher::ofThisThread();
    if (!dispatcher)
        return errno;
    m_registration = dispatcher->add(descriptor, std::move(handlers));
    m_dispatcher = std::move(dispatcher);
    const int error = setInterest(read, write);
    if (error != 0)
        stop();
    return error;
}

void SocketWatch::setHandlers(SocketDispatcher::Handlers handlers) {
    if (m_registration)
        m_registration->handlers = std::move(handlers);
}

int SocketWatch::setInterest(bool read, bool write) {
    // Without a watch there is nothing to change, and that counts as success.
    return m_registration ? m_dispatcher->setInterest(*m_registration, read, write) : 0;
}

void SocketWatch::stop() {
    if (!m_registration)
        return;
    m_dispatcher->remove(*m_registration);
    m_registration.reset();
    m_dispatcher.reset();
}
