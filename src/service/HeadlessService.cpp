#include "service/HeadlessService.h"

#include "common/ApplicationTitle.h"
#include "control/ControlInterface.h"
#include "relay/RelayCore.h"
#include "service/OutputWriter.h"
#include "service/SettingsFileCheck.h"
#include "service/SystemdNotifier.h"

HeadlessService::HeadlessService(const QString& settingsPath, RelayOutput& output,
                                 OutputWriter& errors, QObject* parent)
    : QObject(parent), m_settingsPath(settingsPath), m_errors(errors) {
    checkSettingsFile();
    m_control = std::make_unique<ControlInterface>(settingsPath, output);
    connect(m_control.get(), &ControlInterface::announced, this,
            [this](const QString& message) { m_errors.writeMessage(message); });
    m_core = std::make_unique<RelayCore>(settingsPath, ExecutableFileName(), m_control->output());
    connect(m_core.get(), &RelayCore::failed, this,
            [this](const QString& message) { m_errors.writeMessage(message); });
    m_control->attach(*m_core);
    m_notifier = new SystemdNotifier(*m_core, this);
}

// The core's recorder completes the record's files as the core goes.
HeadlessService::~HeadlessService() = default;

void HeadlessService::reload() {
    m_notifier->reloading();
    checkSettingsFile();
    m_core->LoadSettings();
    m_core->start();
    m_notifier->reloaded();
}

void HeadlessService::stopping() {
    m_notifier->stopping();
}

void HeadlessService::checkSettingsFile() {
    const QString problem = SettingsFileProblem(m_settingsPath);
    if (!problem.isEmpty())
        m_errors.writeMessage(problem);
}
