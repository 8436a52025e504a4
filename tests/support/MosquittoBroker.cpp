#include "MosquittoBroker.h"

#include "LoopbackPeers.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr int kStartMs = 10000;
constexpr int kProbeMs = 200;
constexpr int kEndMs = 10000;

} // namespace

MosquittoBroker::MosquittoBroker() : m_port(FreeLoopbackPort()) {
    // Started as root, the broker gives up its rights for the user mosquitto, who could not write
    // a log file in the test's private folder: it logs to its standard error instead.
    QFile config(m_folder.filePath(QStringLiteral("mosquitto.conf")));
    if (config.open(QIODevice::WriteOnly)) {
        config.write(QStringLiteral("listener %1 127.0.0.1\n"
                                    "allow_anonymous true\n"
                                    "persistence false\n"
                                    "log_dest stderr\n"
                                    "log_type all\n")
                         .arg(m_port)
                         .toUtf8());
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

MosquittoBroker::~MosquittoBroker() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(kEndMs);
}

QString MosquittoBroker::program() {
    // The broker is installed among the system's programs, outside a user's search path.
    QString found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (found.isEmpty()) {
        found = QStandardPaths::findExecutable(
            QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    }
    return found;
}

bool MosquittoBroker::start() {
    m_process.start(program(),
                    {QStringLiteral("-c"), m_folder.filePath(QStringLiteral("mosquitto.conf"))});
    const bool accepted = QTest::qWaitFor(
        [this] { return m_process.state() == QProcess::NotRunning || accepts(); }, kStartMs);
    if (m_process.error() == QProcess::FailedToStart)
        m_log += m_process.errorString();
    return accepted && m_process.state() == QProcess::Running;
}

bool MosquittoBroker::accepts() const {
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    const bool connected = probe.waitForConnected(kProbeMs);
    probe.abort();
    return connected;
}

bool MosquittoBroker::terminate() {
    m_process.terminate();
    return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, kEndMs);
}

QString MosquittoBroker::log() {
    m_log += QString::fromUtf8(m_process.readAll());
    return m_log;
}
