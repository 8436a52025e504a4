#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// mosquitto_pub or mosquitto_sub as a client of a port of 127.0.0.1: MQTT 3.1.1 whatever the
// programs' default, QoS 1, and a client id of the test's, so that the broker's log names it. It
// says what it sends and receives (-d); it is killed when it goes, if still running.
class MosquittoClient final {
    Q_DISABLE_COPY_MOVE(MosquittoClient)

public:
    MosquittoClient(const QString& program, quint16 port, const QString& clientId,
                    const QStringList& arguments);
    ~MosquittoClient();

    // The programs of the package mosquitto-clients that are not installed.
    static QStringList missingPrograms();

    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Ended by itself with exit code 0.
    bool succeeded() const;
    // Its debug lines and what it printed, so far.
    QString output();

private:
    QProcess m_process;
    QString m_output;
};
