/*
 * Keeps a running total of queued bytes beside a list in order of admission and a hash from each
 * drain to its place in that list, so a drain's entry is found without a search.
 */
#include "platform/DrainBudget.h"

#include "platform/DrainingSend.h"

DrainBudget::DrainBudget(qint64 boundBytes, QObject* parent)
    : QObject(parent), m_boundBytes(boundBytes) {}

void DrainBudget::admit(DrainingSend* drain, qint64 queued) {
    m_places.insert(drain, m_drains.insert(m_drains.end(), Entry{drain, queued}));
    m_bytes += queued;
    // Each reset() comes back through leave(), which takes the front entry out and lowers m_bytes;
    // that is what moves the loop on.
    while (m_bytes > m_boundBytes && !m_drains.empty()) {
        DrainingSend* oldest = m_drains.front().drain;
        emit overflowReset(oldest->parent(), oldest->peer());
        oldest->reset();
    }
}

void DrainBudget::update(DrainingSend* drain, qint64 queued) {
    const auto place = m_places.constFind(drain);
    if (place == m_places.cend())
        return;
    m_bytes += queued - (*place)->queued;
    (*place)->queued = queued;
}

void DrainBudget::leave(DrainingSend* drain) {
    const auto place = m_places.constFind(drain);
    // A drain leaves in finish() and again in its destructor; the second call finds nothing and
    // must not subtract twice.
    if (place == m_places.cend())
        return;
    m_bytes -= (*place)->queued;
    m_drains.erase(*place);
    m_places.erase(place);
}
