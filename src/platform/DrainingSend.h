#pragma once

#include "common/PeerText.h"
#include "platform/SendQueue.h"
#include "platform/SocketWatch.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class DrainBudget;

// A connection whose peer has ended its sending, kept only to hand the peer what was already
// queued for it: it sends the rest in order, ends its own sending, and closes once the peer
// has acknowledged everything. A peer that takes nothing more for the given time is reset;
// one that resets or fails is closed. Nothing of this is reported: the connection's end was.
// What it still holds counts toward the budget given, which may reset it.
class DrainingSend final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DrainingSend)

public:
    // Takes over the descriptor and its place in the epoll set; frees itself when done. budget
    // may be null: no bound.
    DrainingSend(int descriptor, SocketWatch watch, SendQueue queue, int timeoutMs, PeerText peer,
                 DrainBudget* budget, QObject* parent);
    // Closes at once: what still waits is dropped.
    ~DrainingSend() override;

    const PeerText& peer() const { return m_peer; }
    // Resets the connection at once and frees itself.
    void reset() { finish(true); }

private:
    void sendMore();
    void watchAcknowledgements();
    void finish(bool reset);
    void madeProgress();

    int m_descriptor;
    SendQueue m_queue;
    int m_timeoutMs;
    PeerText m_peer;
    QPointer<DrainBudget> m_budget;
    int m_unacknowledged = -1;
    SocketWatch m_watch;
    QTimer m_deadline;
    QTimer m_acknowledgements;
};
