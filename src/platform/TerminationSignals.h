#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the event loop when the program is asked to end by a signal: SIGTERM (a system
// shutdown, kill), SIGINT (Ctrl+C in a terminal) or SIGHUP (its terminal closed; the headless
// service instead takes it as the request to read its settings again). The handler
// only writes the signal's number into a pipe; the loop reads it and quits, so the window and
// the recorder are torn down as after closing the window, and the record's files are complete.
// A second request to end, while that shutdown hangs, ends the program at once.
// SIGXFSZ is ignored: a file-size limit then fails the write, which the recorder reports.
class TerminationSignals final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignals)

public:
    // What SIGHUP means: the window's terminal went away, or a service manager asks the
    // service to read its settings again.
    enum class HangUp { Ends, Reloads };

    explicit TerminationSignals(HangUp hangUp = HangUp::Ends, QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    // SIGHUP, where it reloads.
    void reloadRequested();

private:
    void onSignalled();

    HangUp m_hangUp;
    QSocketNotifier* m_notifier = nullptr;
};
