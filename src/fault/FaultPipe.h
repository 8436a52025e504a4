#pragma once

#include <QByteArray>
#include <QObject>
#include <deque>
#include <functional>

class QTimer;

// The way of one connection's blocks in one direction while faults slow them: pieces wait in
// order until they are due, a gap after the piece before them has passed, no hold is on and
// the rate allows them, and then go on to where each was headed. Every wait is a timer; the
// event loop never pauses. What waits counts toward a bound like a send queue's: above it the
// pipe says it is backlogged, and whoever feeds it stops reading until it has drained.
class FaultPipe final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaultPipe)

public:
    using Deliver = std::function<void(const QByteArray&)>;

    struct Piece {
        QByteArray bytes;
        qint64 dueUs = 0; // on the steady clock (SteadyMicroseconds)
        qint64 gapUs = 0; // after the piece before it went on
        Deliver next;
    };

    // The same bounds as a connection's send queue.
    static constexpr qint64 kBacklogHigh = qint64{4} * 1024 * 1024;
    static constexpr qint64 kBacklogLow = qint64{1} * 1024 * 1024;

    explicit FaultPipe(QObject* parent = nullptr);
    ~FaultPipe() override;

    void push(Piece piece);
    // Nothing goes on while held; released, what waits goes on in order.
    void setHeld(bool held);
    // At most this many bytes a second, in portions of at most a tenth of a second's worth;
    // 0: no limit.
    void setRate(qint64 bytesPerSecond);
    // The delays and gaps of what waits are gone: it goes on as soon as hold and rate allow.
    void dropDelays();
    // Drops what waits, without sending it anywhere.
    void clear();

    bool empty() const { return m_pieces.empty(); }
    qint64 bytes() const { return m_bytes; }
    bool backlogged() const { return m_backlogged; }

    // The steady clock the pipe's times are on.
    static qint64 SteadyMicroseconds();

signals:
    void backlogChanged(bool backlogged);
    // The last piece that waited went on.
    void drained();

private:
    void pump();
    void refillTokens(qint64 nowUs);
    void waitUntil(qint64 dueUs);
    void updateBacklog();

    std::deque<Piece> m_pieces;
    qint64 m_bytes = 0;
    qint64 m_lastReleaseUs = 0;
    bool m_held = false;
    bool m_backlogged = false;
    bool m_pumping = false;
    qint64 m_rate = 0;
    double m_tokens = 0;
    qint64 m_tokensAtUs = 0;
    QTimer* m_timer;
};
