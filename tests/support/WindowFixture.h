#pragma once

#include "LoopbackSettings.h"
#include "WithoutTime.h"

#include "relay/RelayCore.h"
#include "ui/LogPane.h"
#include "ui/TForm1.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// The pane's lines appended after its first line, without their times.
QStringList LoggedLines(LogPane& pane);

// The main window, created offscreen, with its settings file in a temporary folder.
class WindowFixture {
public:
    explicit WindowFixture(const QByteArray& settings);
    ~WindowFixture();

    TForm1& form() { return *m_form; }
    QString settingsPath() const;
    QByteArray settingsBytes() const;

    // Stops the supervision timer (so its first tick does not restart the service under the
    // test) and starts the service with the start button. Returns the listening port.
    quint16 startService();
    quint16 listeningPort() const;

    // Dismisses the error dialog when it shows; the text it showed, or an empty text.
    QString takeErrorDialog(int timeoutMs = 5000);

private:
    QTemporaryDir m_folder;
    std::unique_ptr<TForm1> m_form;
};
