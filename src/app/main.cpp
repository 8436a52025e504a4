#include "app/CommandLine.h"
#include "app/ProcessPreparation.h"
#include "app/StandardDescriptors.h"
#include "common/ApplicationTitle.h"
#include "platform/SingleInstanceGuard.h"
#include "platform/TerminationSignals.h"
#include "service/RunHeadless.h"
#include "settings/SettingsLocation.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// The plain message box of a refused start: no icon, one OK button, captioned with the
// default application title.
void showRefusal(const QString& fileName) {
    QMessageBox box(QMessageBox::NoIcon, DefaultApplicationTitle(fileName),
                    SingleInstanceGuard::RefusalMessage(fileName), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int runWindow(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Desktops match the window to its entry, and so to its name and icon, by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral(RELAY_APP_ID));
    const QString fileName = ExecutableFileName();
    const SingleInstanceGuard guard(fileName);
    if (!guard.isFirstInstance()) {
        showRefusal(fileName);
        return 0;
    }
    const TerminationSignals termination;
    MainWindow form(SettingsFilePath());
    form.show();
    return application.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    OpenClosedStandardDescriptors();
    PrepareProcess();
    const ProgramChoice choice = ReadCommandLine(argc, argv);
    switch (choice.run) {
    case ProgramChoice::Run::Window:
        return runWindow(argc, argv);
    case ProgramChoice::Run::Service:
        return RunHeadlessService(argc, argv, choice.service);
    case ProgramChoice::Run::Nothing:
        break;
    }
    return choice.exitStatus;
}
