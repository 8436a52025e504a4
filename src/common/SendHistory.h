#pragma once

#include "common/TypedMessage.h"

#include <QList>
#include <QString>
#include <optional>

// A message as the tester typed it, with the form it was typed in.
struct TypedEntry {
    QString text;
    MessageForm form = MessageForm::Text;

    bool operator==(const TypedEntry&) const = default;
};

// The last messages sent by hand, newest first, and a walk through them with the up and down
// keys that comes back to the text being written.
class SendHistory final {
public:
    static constexpr qsizetype kMaxEntries = 20;
    // The settings file holds values of one line and at most 2047 characters; a longer message,
    // or one with a line break pasted into it, is sent but not remembered.
    static constexpr qsizetype kMaxEntryChars = 2000;

    SendHistory() = default;
    explicit SendHistory(QList<TypedEntry> entries);

    const QList<TypedEntry>& entries() const { return m_entries; }

    // Puts the entry first (an equal older one leaves its place) and ends a walk. False when
    // the list stays as it was.
    bool remember(const TypedEntry& entry);

    // One step back in time; the draft is what the line holds when a walk begins. Nothing when
    // there is no older entry.
    std::optional<TypedEntry> older(const TypedEntry& draft);
    // One step forward; past the newest entry, the draft again. Nothing outside a walk.
    std::optional<TypedEntry> newer();
    // The line was changed by hand or sent: the next walk starts from it.
    void endWalk() { m_position = -1; }

private:
    QList<TypedEntry> m_entries;
    qsizetype m_position = -1;
    TypedEntry m_draft;
};
