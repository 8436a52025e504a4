/*
 * Runs the relay core with a control interface beside it and passes the messages of both to the
 * error writer. Construction checks the settings file, builds the core and its companion, then
 * attaches the notifier to the finished core. A reload repeats the check, loads the settings and
 * starts again, between two calls that tell the notifier.
 */
#include "service/HeadlessService.h"

#include "common/ApplicationTitle.h"
#include "control/ControlInterface.h"
#include "relay/AccompaniedCore.h"
#include "relay/RelayCore.h"
#include "service/OutputWriter.h"
#include "service/SettingsFileCheck.h"
#include "service/SystemdNotifier.h"

HeadlessService::HeadlessService(const QString& settingsPath, RelayOutput& output,
                                 OutputWriter& errors, QObject* parent)
    : QObject(parent), m_settingsPath(settingsPath), m_errors(errors) {
    checkSettingsFile();
    const auto makeControl = [this, settingsPath](RelayOutput& coreOutput) {
        auto control = std::make_unique<ControlInterface>(settingsPath, coreOutput);
        // Connected here, while the concrete type is at hand: the core's side receives only a
        // RelayCompanion.
        connect(control.get(), &ControlInterface::announced, this,
                [this](const QString& message) { m_errors.writeMessage(message); });
        return std::unique_ptr<RelayCompanion>(std::move(control));
    };
    m_relay =
        std::make_unique<AccompaniedCore>(settingsPath, ExecutableFileName(), output, makeControl);
    connect(&core(), &RelayCore::failed, this,
            [this](const QString& message) { m_errors.writeMessage(message); });
    m_notifier = new SystemdNotifier(core(), this);
}

// The core's recorder completes the record's files as the core goes.
HeadlessService::~HeadlessService() = default;

void HeadlessService::reload() {
    m_notifier->reloading();
    checkSettingsFile();
    // Refills the fields from which a start takes its ports and server, so it must come before
    // start().
    core().loadSettings();
    core().start();
    m_notifier->reloaded();
}

RelayCore& HeadlessService::core() const {
    return m_relay->core();
}

void HeadlessService::stopping() {
    m_notifier->stopping();
}

void HeadlessService::checkSettingsFile() {
    const QString problem = SettingsFileProblem(m_settingsPath);
    if (!problem.isEmpty())
        m_errors.writeMessage(problem);
}
