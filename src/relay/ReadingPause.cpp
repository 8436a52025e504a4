/*
 * Folds five reported reasons into one pause answer for each side and signals the changes.
 */
#include "relay/ReadingPause.h"

// Compares both answers around the change, since one reason may touch both. If the link is already
// backlogged, a recorder falling behind changes only linkPaused(), so only linkPausedChanged is
// emitted.
template <typename Change> void ReadingPause::apply(Change change) {
    const bool devicesBefore = devicesPaused();
    const bool linkBefore = linkPaused();
    change();
    if (devicesPaused() != devicesBefore)
        emit devicesPausedChanged(devicesPaused());
    if (linkPaused() != linkBefore)
        emit linkPausedChanged(linkPaused());
}

void ReadingPause::setLinkBacklogged(bool backlogged) {
    apply([&] { m_linkBacklogged = backlogged; });
}

void ReadingPause::setDevicesBacklogged(bool backlogged) {
    apply([&] { m_devicesBacklogged = backlogged; });
}

void ReadingPause::setFaultsBackloggedTowardServer(bool backlogged) {
    apply([&] { m_faultsTowardServer = backlogged; });
}

void ReadingPause::setFaultsBackloggedTowardDevice(bool backlogged) {
    apply([&] { m_faultsTowardDevice = backlogged; });
}

void ReadingPause::setRecorderBehind(bool behind) {
    apply([&] { m_recorderBehind = behind; });
}
