#pragma once

#include "common/PeerText.h"

#include <QByteArray>
#include <functional>

// What became of a message sent by hand.
enum class SendOutcome {
    Sent,         // handed to the connection, queued in order with what the relay sends it
    WaitsForLink, // the link was down: it waits for the attempt the message started or joined
    LinkFailed,   // the link was down and no attempt could start: nothing sent
    NoDevice,     // no device was connected: nothing sent
    DeviceGone    // the device chosen had ended: nothing sent
};

struct SendResult {
    SendOutcome outcome = SendOutcome::Sent;
    // The peer the message went to, for a device.
    PeerText peer;
};

// The relay's two ways of sending a message by hand, for the window that takes it. Each fails
// with a Failure when the relay cannot take the message at all.
struct TypedSender {
    // To the device connection with the id, or with 0 to the device that gets the replies.
    std::function<SendResult(quint64 connectionId, const QByteArray& message)> toDevice;
    std::function<SendResult(const QByteArray& message)> toServer;
};
