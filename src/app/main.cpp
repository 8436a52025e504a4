#include "app/SingleInstanceGuard.h"
#include "app/TerminationSignals.h"
#include "common/ApplicationTitle.h"
#include "settings/RelaySettings.h"
#include "ui/TForm1.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// The plain message box of a refused start: no icon, one OK button, captioned with the
// default application title.
void showRefusal(const QString& fileName) {
    QMessageBox box(QMessageBox::NoIcon, DefaultApplicationTitle(fileName),
                    SingleInstanceGuard::RefusalMessage(fileName), QMessageBox::Ok);
    box.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QString fileName = ExecutableFileName();
    const SingleInstanceGuard guard(fileName);
    if (!guard.isFirstInstance()) {
        showRefusal(fileName);
        return 0;
    }
    const TerminationSignals termination;
    TForm1 form(SettingsFilePath());
    form.show();
    return application.exec();
}
