/*
 * Writes the given settings to a temporary file and only then builds a relay core on it. From
 * there a test can start the service, change fields and read the file back as bytes.
 */
#include "CoreFixture.h"

#include "TestFiles.h"

#include "common/ApplicationTitle.h"
#include "platform/Listener.h"
#include "relay/SupervisionTimer.h"

CoreFixture::CoreFixture(const QByteArray& settings) {
    WriteFileBytes(settingsPath(), settings);
    m_core = std::make_unique<RelayCore>(settingsPath(), ExecutableFileName(), m_output);
    // The core is sender and context, so the connection ends with it; failures is declared before
    // m_core and therefore outlives it.
    QObject::connect(m_core.get(), &RelayCore::failed, m_core.get(),
                     [this](const QString& message) { failures.append(message); });
}

CoreFixture::~CoreFixture() = default;

QString CoreFixture::settingsPath() const {
    return m_folder.filePath(QStringLiteral("Brivane.ini"));
}

QByteArray CoreFixture::settingsBytes() const {
    return FileBytes(settingsPath());
}

quint16 CoreFixture::startService() {
    m_core->supervisionTimer().stop();
    m_core->start();
    return listeningPort();
}

quint16 CoreFixture::listeningPort() const {
    return m_core->listener().listeningPort();
}

void CoreFixture::setField(QString FieldValues::*field, const QString& text) {
    FieldValues values = m_core->fieldValues();
    values.*field = text;
    m_core->setFieldValues(values);
}
