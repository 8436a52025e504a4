#pragma once

class QSocketNotifier;

// Stops a notifier and frees it from the event loop, where it may be the very notifier whose
// signal is being delivered; the pointer is cleared.
void RetireNotifier(QSocketNotifier*& notifier);
