/*
 * Silences a notifier at once, then defers its deletion; null is ignored.
 */
#include "platform/RetireNotifier.h"

#include <QSocketNotifier>

void RetireNotifier(QSocketNotifier*& notifier) {
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}
