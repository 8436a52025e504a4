#pragma once

#include "common/ThreadCalls.h"
#include "record/Record.h"
#include "record/RecordPlace.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class RecordSession;

// Takes the relay's events as records and hands them to a writer thread, while recording is
// on. The relay's thread only hands records over; when the writer falls behind, behindChanged tells
// the relay to stop reading until it has caught up, so a slow disk slows the traffic down instead
// of leaving holes in the record. A failing write stops the recording and is reported once; so does
// a writer that finishes nothing for kHangLimit while records wait, as its disk does not answer (a
// frozen file system, a network mount gone), since otherwise it would hold the relay for as long as
// the disk hangs. Such a writer cannot be interrupted: it is left to end when its call returns.
class Recorder final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Recorder)

public:
    static constexpr std::chrono::seconds kHangLimit{10};
    static constexpr std::chrono::milliseconds kHangCheckInterval{1000};
    // How long the end waits for a writer that finishes nothing.
    static constexpr std::chrono::seconds kEndPatience{2};

    // programName: the executable's file name, named in the record's first line.
    explicit Recorder(QString programName, QObject* parent = nullptr);
    // Stops recording and waits until every file is complete and closed, as long as the
    // writers make progress: one that finishes nothing for kEndPatience is left behind.
    ~Recorder() override;

    // Starts a recording in the place now (stopping one under way).
    void start(const RecordPlace& place);
    // Starts a recording with the next start of the service, that start being its first
    // event.
    void startWithService(const RecordPlace& place);
    // Stops the recording; its files are completed and closed by the writer thread.
    void stop();
    // One of the relay's events, while recording; the service's start begins a recording that
    // waits for it.
    void take(qint64 timeUs, Record::Event event);

    // Recording, or waiting for the service's start.
    bool active() const { return m_session != nullptr || m_waitingPlace.has_value(); }
    bool behind() const { return m_behind; }
    // A writer thread is still at work: recording, or completing the files of a recording
    // that has stopped.
    bool writing() const { return m_session != nullptr || !m_finishing.empty(); }

signals:
    void behindChanged(bool behind);
    // The recording stopped by itself: message says why.
    void failed(const QString& message);

private:
    void begin(const RecordPlace& place, qint64 timeUs);
    void record(qint64 timeUs, Record::Event event);
    void updateBehind();
    void retire();
    void checkProgress();
    void onFailed(const RecordSession* session, const QString& message);
    void onFinished(const RecordSession* session);

    QString m_programName;
    std::unique_ptr<RecordSession> m_session;
    // Sessions that finish writing on their thread after the recording stopped.
    std::vector<std::unique_ptr<RecordSession>> m_finishing;
    std::optional<RecordPlace> m_waitingPlace;
    bool m_behind = false;
    QTimer m_hangCheck;
    // The sessions' reports, from their writers' threads.
    ThreadCalls m_reportCalls;
};
