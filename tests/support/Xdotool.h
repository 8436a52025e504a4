#pragma once

#include <QStringList>

// Runs xdotool in a UTF-8 locale, so that its name patterns match Chinese captions; what it
// printed, trimmed. Bounded: a hung xdotool is killed after 10 s.
QString Xdotool(const QStringList& arguments);
