/*
 * Runs a copy of the relay program for tests and reads what it prints. The constructor makes the
 * copy, start launches it, and the destructor kills it if it still runs. Each query moves newly
 * arrived bytes into m_output or m_errors and looks at everything kept, so a wait also finds text
 * printed before it began.
 */
#include "ServiceProcess.h"

#include "BuiltPaths.h"
#include "ProgramEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <csignal>

namespace {

constexpr int kEndMs = 15000;

} // namespace

ServiceProcess::ServiceProcess(const QString& folder, const QString& name)
    : m_executable(folder + QLatin1Char('/') + name) {
    QDir().mkpath(folder);
    // QFile::copy does not replace an existing file, so a copy already under this name stays as it
    // is.
    QFile::copy(BuiltPaths::relayExecutable(), m_executable);
}

ServiceProcess::~ServiceProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QString ServiceProcess::besideSettings() const {
    return QFileInfo(m_executable).dir().filePath(QStringLiteral("Brivane.ini"));
}

bool ServiceProcess::start(const QStringList& arguments, const QProcessEnvironment& environment,
                           const QString& program) {
    // An empty environment stands for the headless default, so a caller cannot ask for one without
    // variables.
    m_process.setProcessEnvironment(environment.isEmpty() ? HeadlessProgramEnvironment()
                                                          : environment);
    m_process.setWorkingDirectory(QDir::tempPath());
    m_process.start(program.isEmpty() ? m_executable : program, arguments);
    return m_process.waitForStarted();
}

bool ServiceProcess::endWith(int signalNumber) {
    ::kill(static_cast<pid_t>(pid()), signalNumber);
    // On a timeout the process is left running, for the destructor to kill.
    return m_process.waitForFinished(kEndMs);
}

QStringList ServiceProcess::outputLines() {
    m_output += m_process.readAllStandardOutput();
    // Holds back an unfinished last line: "one\ntwo\nthr" gives "one" and "two", and "thr" waits
    // in m_output for its end.
    const qsizetype end = m_output.lastIndexOf('\n');
    if (end < 0)
        return {};
    return QString::fromUtf8(m_output.first(end)).split(QLatin1Char('\n'));
}

QString ServiceProcess::errorText() {
    m_errors += m_process.readAllStandardError();
    return QString::fromUtf8(m_errors);
}

bool ServiceProcess::waitForOutputLine(const QString& text, int timeoutMs) {
    return QTest::qWaitFor(
        [&] {
            const QStringList lines = outputLines();
            return std::any_of(lines.begin(), lines.end(),
                               [&](const QString& line) { return line.contains(text); });
        },
        timeoutMs);
}

bool ServiceProcess::waitForError(const QString& text, int timeoutMs) {
    // Unlike waitForOutputLine, this also matches text in a line that is not finished yet.
    return QTest::qWaitFor([&] { return errorText().contains(text); }, timeoutMs);
}

// `more` follows directly, so keys in it that precede a section header of its own fall under
// [RemoteSocket].
QByteArray LoopbackSettings(quint16 localPort, quint16 remotePort, bool showHex,
                            const QByteArray& more) {
    return QStringLiteral("[RemoteSocket]\nLocalPort=%1\nRemotePort=%2\nRemoteHost=127.0.0.1\n"
                          "ShowHex=%3\n")
               .arg(localPort)
               .arg(remotePort)
               .arg(showHex ? 1 : 0)
               .toUtf8() +
           more;
}

std::optional<QString> PaneLineText(const QString& line, const QString& side) {
    // Both sides fill seven characters, "device" with one space and "cloud" with two, hence the
    // trim before the comparison.
    static const QRegularExpression prefix(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (device |cloud  ) "));
    const QRegularExpressionMatch match = prefix.match(line);
    if (!match.hasMatch() || match.captured(1).trimmed() != side)
        return std::nullopt;
    return line.mid(match.capturedLength());
}
