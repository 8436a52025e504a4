/*
 * Holds unsent bytes as blocks: append adds at the back, sendTo drains from the front, and m_bytes
 * counts only what is still unsent.
 */
#include "platform/SendQueue.h"

#include <cerrno>
#include <sys/socket.h>

void SendQueue::append(const QByteArray& block) {
    if (block.isEmpty())
        return;
    m_bytes += block.size();
    if (!m_blocks.empty() && block.size() < kJoinBelow &&
        m_blocks.back().size() + block.size() <= kJoinedMax) {
        m_blocks.back().append(block);
        return;
    }
    m_blocks.push_back(block);
}

int SendQueue::sendTo(int descriptor) {
    while (!m_blocks.empty()) {
        const QByteArray& front = m_blocks.front();
        const qsizetype left = front.size() - m_frontOffset;
        const ssize_t sent = ::send(descriptor, front.constData() + m_frontOffset,
                                    static_cast<size_t>(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full socket buffer or an interruption is no failure: the rest stays queued for a later
        // call.
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
        m_bytes -= sent;
        // If 1000 of 4096 bytes went out, the block stays and the next call resumes at offset
        // 1000.
        if (sent < left) {
            m_frontOffset += sent;
            return 0;
        }
        m_blocks.pop_front();
        m_frontOffset = 0;
    }
    return 0;
}

void SendQueue::clear() {
    m_blocks.clear();
    m_frontOffset = 0;
    m_bytes = 0;
}
