#include "CoreFixture.h"

#include "TestFiles.h"

#include "common/ApplicationTitle.h"
#include "platform/TServerSocket.h"
#include "relay/TTimer.h"

CoreFixture::CoreFixture(const QByteArray& settings) {
    WriteFileBytes(settingsPath(), settings);
    m_core = std::make_unique<RelayCore>(settingsPath(), ExecutableFileName(), m_output);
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
    m_core->tmr1->stop();
    m_core->start();
    return listeningPort();
}

quint16 CoreFixture::listeningPort() const {
    return m_core->ServerSocket1->ListeningPort();
}

void CoreFixture::setField(QString FieldValues::*field, const QString& text) {
    FieldValues values = m_core->fieldValues();
    values.*field = text;
    m_core->setFieldValues(values);
}
