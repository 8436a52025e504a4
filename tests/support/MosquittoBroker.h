#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Debian's Mosquitto MQTT broker on a port of 127.0.0.1 of its own, for suites in which a real
// broker judges what the relay hands on. Its configuration is a file in a temporary folder; it
// logs every kind of line, which the test reads; it is killed when the fixture goes, whatever the
// test did.
class MosquittoBroker final {
    Q_DISABLE_COPY_MOVE(MosquittoBroker)

public:
    MosquittoBroker();
    ~MosquittoBroker();

    // The broker's program, or empty where the package mosquitto is not installed.
    static QString program();

    // Starts the broker and waits until its port accepts a connection; false when it did not in
    // time, with the reason at the end of its log.
    bool start();
    // Ends the broker as a service manager does (SIGTERM): it closes its clients' connections in
    // order. False when it is still running after the wait.
    bool terminate();

    quint16 port() const { return m_port; }
    // What the broker logged so far.
    QString log();

private:
    bool accepts() const;

    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port;
    QString m_log;
};
