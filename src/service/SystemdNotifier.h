#pragma once

#include <QByteArray>
#include <QObject>

class QTimer;
class RelayCore;

// Tells systemd how the service is, when systemd started it with a notification socket:
// READY=1 once the listener first listens; STATUS= with the devices connected and the link's
// state, and why the listener does not listen while it cannot (before READY=1 too), renewed
// when they change, at most once a second; WATCHDOG=1 at half the watchdog
// interval, when systemd asks for it; RELOADING=1 and READY=1 around a reload; STOPPING=1 on the
// way out. Without a socket, or with one that is gone, a notification does nothing.
class SystemdNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemdNotifier)

public:
    explicit SystemdNotifier(const RelayCore& core, QObject* parent = nullptr);

    void reloading();
    void reloaded();
    void stopping();

private:
    void becomeReady();
    // Every second: the status, when it changed.
    void renewStatus();
    QByteArray statusText() const;

    const RelayCore& m_core;
    bool m_ready = false;
    QByteArray m_status;
    QTimer* m_statusTimer;
};
