#include "record/Recorder.h"

#include "common/Microseconds.h"
#include "record/RecordFailure.h"
#include "record/RecordSession.h"

#include <algorithm>

Recorder::Recorder(QString programName, QObject* parent)
    : QObject(parent), m_programName(std::move(programName)) {
    m_hangCheck.setInterval(kHangCheckInterval);
    connect(&m_hangCheck, &QTimer::timeout, this, &Recorder::checkProgress);
}

Recorder::~Recorder() {
    stop();
    // Each session's destructor waits for its thread; what they report meanwhile is dropped
    // with this object. A writer whose disk hangs would hold the program's end for as long,
    // so the process ends without it.
    const auto since = std::chrono::steady_clock::now();
    for (std::unique_ptr<RecordSession>& session : m_finishing)
        if (!session->waitEnded(since, kEndPatience))
            RecordSession::abandon(std::move(session));
    m_finishing.clear();
}

void Recorder::start(const RecordPlace& place) {
    begin(place, NowMicroseconds());
}

void Recorder::begin(const RecordPlace& place, qint64 timeUs) {
    stop();
    // Reports reach this object on its thread, in the order they were made; a session is
    // deleted only after its last one, so a report always finds its session here.
    RecordSession::Reports reports;
    reports.caughtUp = [this](const RecordSession*) {
        m_reportCalls.post([this] { updateBehind(); });
    };
    reports.failed = [this](const RecordSession* session, const QString& message) {
        m_reportCalls.post([this, session, message] { onFailed(session, message); });
    };
    reports.finished = [this](const RecordSession* session) {
        m_reportCalls.post([this, session] { onFinished(session); });
    };
    m_session = std::make_unique<RecordSession>(place, std::move(reports));
    m_hangCheck.start();
    record(timeUs, Record::RecordingStarted{m_programName});
}

void Recorder::startWithService(const RecordPlace& place) {
    stop();
    m_waitingPlace = place;
}

void Recorder::stop() {
    m_waitingPlace.reset();
    if (!m_session)
        return;
    record(NowMicroseconds(), Record::RecordingStopped{});
    retire();
}

// The current session goes on writing what it holds, on its own thread, without holding up
// the relay.
void Recorder::retire() {
    m_hangCheck.stop();
    m_session->finish();
    m_finishing.push_back(std::move(m_session));
    updateBehind();
}

// Stops the recording as a failed write does. The writer keeps its session until its call
// returns; the relay reads on at once.
void Recorder::checkProgress() {
    if (!m_session || m_session->stalledFor(std::chrono::steady_clock::now()) < kHangLimit)
        return;
    const QString folder = m_session->folder();
    m_session->giveUp();
    retire();
    emit failed(WriterHangMessage(folder, kHangLimit));
}

void Recorder::take(qint64 timeUs, Record::Event event) {
    if (m_waitingPlace && std::holds_alternative<Record::ServiceStarted>(event)) {
        const RecordPlace place = *m_waitingPlace;
        begin(place, timeUs);
    }
    record(timeUs, std::move(event));
}

void Recorder::record(qint64 timeUs, Record::Event event) {
    if (!m_session)
        return;
    m_session->push({timeUs, std::move(event)});
    if (!m_behind && m_session->behind())
        updateBehind();
}

void Recorder::updateBehind() {
    const bool behind = m_session && m_session->behind();
    if (behind == m_behind)
        return;
    m_behind = behind;
    emit behindChanged(behind);
}

void Recorder::onFailed(const RecordSession* session, const QString& message) {
    if (m_session.get() == session)
        retire();
    emit failed(message);
}

void Recorder::onFinished(const RecordSession* session) {
    const auto found = std::find_if(m_finishing.begin(), m_finishing.end(),
                                    [session](const std::unique_ptr<RecordSession>& finishing) {
                                        return finishing.get() == session;
                                    });
    if (found != m_finishing.end())
        m_finishing.erase(found);
}
