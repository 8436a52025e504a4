#pragma once

#include "common/SecretBytes.h"
#include "settings/ControlSettings.h"

#include <QString>
#include <QStringList>

// The control interface's token as the start found it.
struct ControlToken {
    // The token's bytes; empty when the interface stays off.
    SecretBytes secret;
    // Why the interface stays off and how to mend it, one line; empty when the token is there.
    QString refusal;
    // What to say at the start while the interface goes on.
    QStringList warnings;
};

// Whoever knows the token can send bytes to devices, halt the service and read every byte, so it
// is taken from the strongest place that has one: systemd's credential "control-token"
// ($CREDENTIALS_DIRECTORY/control-token), else the file [Control] TokenFile= names (relative to
// the settings file's folder), else the settings file's own Token=. A place that others could
// read or change keeps the interface off rather than serve a secret that is not one; the relay
// relays either way.
ControlToken LoadControlToken(const ControlSettings& settings, const QString& settingsPath);
