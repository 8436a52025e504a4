#pragma once

#include "common/PeerText.h"

#include <QHash>
#include <QObject>
#include <list>

class DrainingSend;

// What still waits for peers that have ended, counted across every drain of the relay against
// one bound: each drain may hold up to a connection's backlog for as long as its peer reads a
// trickle, so without it many such peers would grow memory without bound. Beyond the bound the
// oldest drain is reset.
class DrainBudget final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DrainBudget)

public:
    static constexpr qint64 kBoundBytes = qint64{64} * 1024 * 1024;

    explicit DrainBudget(qint64 boundBytes = kBoundBytes, QObject* parent = nullptr);

    qint64 bytes() const { return m_bytes; }

    // A drain starts with what waits in its queue; the oldest drains are reset until the total
    // is within the bound again.
    void admit(DrainingSend* drain, qint64 queued);
    // What the drain still holds after handing some to the system.
    void update(DrainingSend* drain, qint64 queued);
    // The drain is done; nothing is said of it.
    void leave(DrainingSend* drain);

signals:
    // A drain is reset to keep the bound: owner is the listener or link it lived with.
    void overflowReset(QObject* owner, const PeerText& peer);

private:
    struct Entry {
        DrainingSend* drain;
        qint64 queued;
    };

    qint64 m_boundBytes;
    qint64 m_bytes = 0;
    // Oldest first.
    std::list<Entry> m_drains;
    QHash<DrainingSend*, std::list<Entry>::iterator> m_places;
};
