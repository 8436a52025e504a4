#pragma once

#include <QObject>

// Why the relay stops reading, and from which side. Reading from the devices pauses while the
// link, or the faults that slow what goes to it, cannot take their bytes or the recorder is
// behind; reading from the link pauses while a device, or the faults toward the devices, cannot
// take the server's bytes or the recorder is behind. Each reason is reported by
// itself; the sides change only when the combined answer does.
class ReadingPause final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReadingPause)

public:
    using QObject::QObject;

    void setLinkBacklogged(bool backlogged);
    void setDevicesBacklogged(bool backlogged);
    void setRecorderBehind(bool behind);
    // What faults hold back on its way to the server, or to the devices, is over its bound.
    void setFaultsBackloggedTowardServer(bool backlogged);
    void setFaultsBackloggedTowardDevice(bool backlogged);

    bool devicesPaused() const {
        return m_linkBacklogged || m_faultsTowardServer || m_recorderBehind;
    }
    bool linkPaused() const {
        return m_devicesBacklogged || m_faultsTowardDevice || m_recorderBehind;
    }

signals:
    void devicesPausedChanged(bool paused);
    void linkPausedChanged(bool paused);

private:
    template <typename Change> void apply(Change change);

    bool m_linkBacklogged = false;
    bool m_devicesBacklogged = false;
    bool m_recorderBehind = false;
    bool m_faultsTowardServer = false;
    bool m_faultsTowardDevice = false;
};
