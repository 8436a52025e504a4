/*
 * Keeps the sent entries and a position among them that is -1 outside a walk. older() and newer()
 * move the position, and remember() resets it first, since putting an entry in front would shift
 * the list under it.
 */
#include "common/SendHistory.h"

#include <utility>

SendHistory::SendHistory(QList<TypedEntry> entries) : m_entries(std::move(entries)) {
    if (m_entries.size() > kMaxEntries)
        m_entries.resize(kMaxEntries);
}

bool SendHistory::remember(const TypedEntry& entry) {
    endWalk();
    if (entry.text.isEmpty() || entry.text.size() > kMaxEntryChars ||
        entry.text.contains(QLatin1Char('\n')) || entry.text.contains(QLatin1Char('\r')))
        return false;
    if (!m_entries.isEmpty() && m_entries.constFirst() == entry)
        return false;
    m_entries.removeOne(entry);
    m_entries.prepend(entry);
    if (m_entries.size() > kMaxEntries)
        m_entries.removeLast();
    return true;
}

std::optional<TypedEntry> SendHistory::older(const TypedEntry& draft) {
    // With three entries the walk stops at position 2, as 2 + 1 >= 3; an empty list never starts
    // one.
    if (m_position + 1 >= m_entries.size())
        return std::nullopt;
    if (m_position < 0)
        m_draft = draft;
    ++m_position;
    return m_entries.at(m_position);
}

std::optional<TypedEntry> SendHistory::newer() {
    if (m_position < 0)
        return std::nullopt;
    // From 0 this gives -1, which ends the walk and hands back the draft.
    --m_position;
    return m_position < 0 ? m_draft : m_entries.at(m_position);
}
