#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

// The built program, copied under a name of its own into a folder of its own (so that no other
// copy running here refuses it) and run headless, with no display, with what it prints kept.
class ServiceProcess final {
public:
    // Copies the program into the folder, made when missing.
    ServiceProcess(const QString& folder, const QString& name);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ServiceProcess(ServiceProcess&&) = delete;
    ServiceProcess& operator=(ServiceProcess&&) = delete;

    const QString& executable() const { return m_executable; }
    // Brivane.ini beside the copy.
    QString besideSettings() const;
    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }

    // Starts the copy with the arguments (--headless alone by default), or the command given,
    // which ends by running it.
    bool start(const QStringList& arguments = {QStringLiteral("--headless")},
               const QProcessEnvironment& environment = {}, const QString& program = {});
    // Sends the signal and waits for the end.
    bool endWith(int signalNumber);

    // Whole lines printed so far.
    QStringList outputLines();
    QString errorText();
    // Waits until a line of standard output contains the text.
    bool waitForOutputLine(const QString& text, int timeoutMs);
    bool waitForError(const QString& text, int timeoutMs);

private:
    QString m_executable;
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_errors;
};

// A settings file aiming the relay at a server on 127.0.0.1.
QByteArray LoopbackSettings(quint16 localPort, quint16 remotePort, bool showHex,
                            const QByteArray& more = {});

// The text of a pane line on standard output: what follows the time and the side ("device" or
// "cloud"); none when the line is not one of the side's.
std::optional<QString> PaneLineText(const QString& line, const QString& side);
