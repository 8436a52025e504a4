#include "service/RunHeadless.h"

#include "common/ApplicationTitle.h"
#include "platform/EpollEventDispatcher.h"
#include "platform/SingleInstanceGuard.h"
#include "platform/TerminationSignals.h"
#include "service/ConsoleOutput.h"
#include "service/HeadlessService.h"
#include "service/OutputWriter.h"
#include "settings/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

constexpr int kRefusedStatus = 1;
// The panes' lines that may wait for a slow reader, and the errors.
constexpr qsizetype kLinesBoundBytes = qsizetype{16} * 1024 * 1024;
constexpr qsizetype kErrorsBoundBytes = qsizetype{1024} * 1024;
// How long the way out waits for readers to take what is left.
constexpr std::chrono::milliseconds kFinishGrace{2000};

void printError(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// The same file under any name it is given by: links and relative paths resolved, also for a
// file that does not exist yet.
QString canonicalPath(const QString& path) {
    const QFileInfo file(path);
    if (QString canonical = file.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? file.absoluteFilePath() : QDir(folder).filePath(file.fileName());
}

} // namespace

int RunHeadlessService(int argc, char* argv[], const ServiceOptions& options) {
    // A terminal that stops background writers would stop the relay with them.
    ::signal(SIGTTOU, SIG_IGN);
    // The relay runs on this thread: the loop that waits on its sockets directly. The
    // application takes it and deletes it when it ends.
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher());
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): the loop is the application's
    const QCoreApplication application(argc, argv);

    const QString fileName = ExecutableFileName();
    const SingleInstanceGuard nameGuard(fileName);
    if (!nameGuard.isFirstInstance()) {
        printError(SingleInstanceGuard::RefusalMessage(fileName));
        return kRefusedStatus;
    }
    const QString settingsPath = options.settingsPath.isEmpty()
                                     ? SettingsFilePath()
                                     : QFileInfo(options.settingsPath).absoluteFilePath();
    const SingleInstanceGuard settingsGuard(canonicalPath(settingsPath),
                                            InstanceClaim::SettingsFile);
    if (!settingsGuard.isFirstInstance()) {
        printError(QStringLiteral("%1: another copy runs on the settings file %2")
                       .arg(fileName, settingsPath));
        return kRefusedStatus;
    }

    OutputWriter errors(STDERR_FILENO, kErrorsBoundBytes, QStringLiteral("standard error"));
    std::optional<OutputWriter> lines;
    if (!options.quiet)
        lines.emplace(STDOUT_FILENO, kLinesBoundBytes, QStringLiteral("standard output"));
    ConsoleOutput output(lines ? &*lines : nullptr);
    const TerminationSignals termination(TerminationSignals::HangUp::Reloads);
    int status = 0;
    {
        HeadlessService service(settingsPath, output, errors);
        QObject::connect(&termination, &TerminationSignals::reloadRequested, &service,
                         &HeadlessService::reload);
        status = QCoreApplication::exec();
        service.stopping();
    }
    if (lines)
        lines->finish(kFinishGrace);
    errors.finish(kFinishGrace);
    return status;
}
