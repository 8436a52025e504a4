#pragma once

#include <QObject>
#include <QString>
#include <memory>

class AccompaniedCore;
class OutputWriter;
class RelayCore;
class RelayOutput;
class SystemdNotifier;

// The relay without a window: the core on the settings file, its failures on standard error,
// its state for systemd. Reading the settings again and starting again is what a reload does.
class HeadlessService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeadlessService)

public:
    // output: where the panes' lines go; errors: standard error's writer.
    HeadlessService(const QString& settingsPath, RelayOutput& output, OutputWriter& errors,
                    QObject* parent = nullptr);
    ~HeadlessService() override;

    // Reads the settings file again and starts the service again, as the start button does.
    void reload();
    // The service is on its way out.
    void stopping();

private:
    // One line on standard error when the settings file gives the defaults.
    void checkSettingsFile();
    RelayCore& core() const;

    QString m_settingsPath;
    OutputWriter& m_errors;
    // The core and the control interface beside it.
    std::unique_ptr<AccompaniedCore> m_relay;
    SystemdNotifier* m_notifier;
};
