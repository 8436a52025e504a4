#pragma once

#include <QString>

// What the relay's steps read at the moment they need it: the window's four fields as they
// stand (the window renews them on every change), or the service's settings. Port texts stay
// as typed; each step converts them itself.
struct FieldValues {
    QString localPort;
    QString server;
    QString remotePort;
    bool showHex = true;

    bool operator==(const FieldValues&) const = default;
};
