/*
 * Runs one command-line MQTT client as a child process of the test. The constructor starts it and
 * returns without waiting, so the test polls its state and its output while it works. Destroying
 * the object ends a child that is still running.
 */
#include "MosquittoClient.h"

#include <QStandardPaths>

namespace {

constexpr int kEndMs = 10000;

} // namespace

MosquittoClient::MosquittoClient(const QString& program, quint16 port, const QString& clientId,
                                 const QStringList& arguments) {
    // One merged stream lets output() read debug lines, messages and errors from a single channel.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                         QStringLiteral("-p"), QString::number(port),
                                         QStringLiteral("-i"), clientId, QStringLiteral("-q"),
                                         QStringLiteral("1"), QStringLiteral("-V"),
                                         QStringLiteral("mqttv311"), QStringLiteral("-d")} +
                                 arguments);
}

MosquittoClient::~MosquittoClient() {
    if (!running())
        return;
    m_process.kill();
    // kill() only requests the end; the wait lets the child be gone before its QProcess is
    // destroyed.
    m_process.waitForFinished(kEndMs);
}

QStringList MosquittoClient::missingPrograms() {
    QStringList missing;
    for (const QString& program :
         {QStringLiteral("mosquitto_pub"), QStringLiteral("mosquitto_sub")}) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            missing.append(program);
    }
    return missing;
}

bool MosquittoClient::succeeded() const {
    return !running() && m_process.exitStatus() == QProcess::NormalExit &&
           m_process.exitCode() == 0;
}

// Reading drains the process's buffer, so m_output keeps the earlier pieces. The start error joins
// only the returned copy and does not pile up over repeated calls.
QString MosquittoClient::output() {
    m_output += QString::fromUtf8(m_process.readAll());
    if (m_process.error() == QProcess::FailedToStart)
        return m_output + m_process.errorString();
    return m_output;
}
