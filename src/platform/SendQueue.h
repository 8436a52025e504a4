#pragma once

#include <QByteArray>
#include <deque>

// Bytes waiting for a connection's peer, in order. Small blocks are joined to the one before
// them, so a queue of many tiny blocks costs about what its bytes cost.
class SendQueue final {
public:
    // Blocks smaller than this are joined to the last waiting block...
    static constexpr qsizetype kJoinBelow = 4 * 1024;
    // ...while that block stays within this size.
    static constexpr qsizetype kJoinedMax = 64 * 1024;

    void append(const QByteArray& block);
    // Sends as much as the system takes now. Returns 0, or the system error that ended the
    // connection.
    int sendTo(int descriptor);
    void clear();

    bool empty() const { return m_blocks.empty(); }
    qint64 bytes() const { return m_bytes; }
    // The waiting blocks, the first one possibly partly sent already.
    const std::deque<QByteArray>& blocks() const { return m_blocks; }

private:
    std::deque<QByteArray> m_blocks;
    qsizetype m_frontOffset = 0;
    qint64 m_bytes = 0;
};
