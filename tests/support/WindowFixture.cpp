/*
 * Drives a real main window in a test, with the relay working on its own thread. Calls into the
 * relay go through onRelay(), which waits for the result, while the button and dialogs are handled
 * on the test's thread.
 */
#include "WindowFixture.h"

#include "platform/Listener.h"
#include "relay/SupervisionTimer.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

QStringList LoggedLines(LogPane& pane) {
    return WithoutTime(pane.lines().mid(1));
}

WindowFixture::WindowFixture(const QByteArray& settings) {
    QFile file(settingsPath());
    if (file.open(QIODevice::WriteOnly))
        file.write(settings);
    // Closing flushes the settings to disk before the window is created with their path.
    file.close();
    m_form = std::make_unique<MainWindow>(settingsPath());
}

WindowFixture::~WindowFixture() = default;

QString WindowFixture::settingsPath() const {
    return m_folder.filePath(QStringLiteral("Brivane.ini"));
}

QByteArray WindowFixture::settingsBytes() const {
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 WindowFixture::startService() {
    // onRelay() returns only after the timer has stopped, so no tick can come between this and the
    // click.
    onRelay([](RelayCore& core) { core.supervisionTimer().stop(); });
    m_form->startButton->click();
    return listeningPort();
}

quint16 WindowFixture::listeningPort() {
    return onRelay([](RelayCore& core) { return core.listener().listeningPort(); });
}

QString WindowFixture::takeErrorDialog(int timeoutMs, Qt::TextFormat* format) {
    // The box runs its own event loop, so a wait out here never sees it open: a timer, which
    // that loop runs too, reads and closes it from inside.
    QString text;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A null text means no box has been read yet; once one has, later ticks leave further
        // boxes alone.
        if (!box || !text.isNull())
            return;
        text = box->windowTitle() + QLatin1Char('|') + box->text();
        if (format)
            *format = box->textFormat();
        box->accept();
    });
    closer.start(10);
    // The separator keeps a read text from being null, even for a box without title or text.
    return QTest::qWaitFor([&] { return !text.isNull(); }, timeoutMs) ? text : QString();
}
