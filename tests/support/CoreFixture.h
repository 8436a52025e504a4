#pragma once

#include "LoopbackSettings.h"
#include "RecordedOutput.h"
#include "WithoutTime.h"

#include "relay/FieldValues.h"
#include "relay/RelayCore.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A relay core without a window, its settings file in a temporary folder, what it writes
// recorded, and the failures it reports collected.
class CoreFixture final {
    Q_DISABLE_COPY_MOVE(CoreFixture)

public:
    explicit CoreFixture(const QByteArray& settings);
    ~CoreFixture();

    RelayCore& core() { return *m_core; }
    RecordedOutput& output() { return m_output; }
    QString settingsPath() const;
    QByteArray settingsBytes() const;

    // Stops the supervision timer (so its first tick does not restart the service under the
    // test) and starts the service. Returns the listening port.
    quint16 startService();
    quint16 listeningPort() const;

    // Changes one field value as typing into its field does: the others stay as they are.
    void setField(QString FieldValues::*field, const QString& text);

    // The message of every failure the core reported, in order.
    QStringList failures;

private:
    QTemporaryDir m_folder;
    RecordedOutput m_output;
    std::unique_ptr<RelayCore> m_core;
};
