#pragma once

#include "LoopbackSettings.h"
#include "WithoutTime.h"

#include "relay/RelayCore.h"
#include "relay/RelayThread.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <type_traits>

// The pane's lines appended after its first line, without their times.
QStringList LoggedLines(LogPane& pane);

// The main window, created offscreen, with its settings file in a temporary folder.
class WindowFixture {
public:
    explicit WindowFixture(const QByteArray& settings);
    ~WindowFixture();

    MainWindow& form() { return *m_form; }

    // Runs call on the relay's thread, after everything queued there before, and returns its
    // result; the lines the relay wrote until then are in the panes when it returns.
    template <typename Call> auto onRelay(Call call) {
        if constexpr (std::is_void_v<std::invoke_result_t<Call, RelayCore&>>) {
            m_form->relay().call(std::move(call));
            QCoreApplication::sendPostedEvents();
        } else {
            auto result = m_form->relay().call(std::move(call));
            QCoreApplication::sendPostedEvents();
            return result;
        }
    }
    // Returns once the window has everything the relay did for what happened before.
    void settle() {
        onRelay([](RelayCore&) {});
    }
    QString settingsPath() const;
    QByteArray settingsBytes() const;

    // Stops the supervision timer (so its first tick does not restart the service under the
    // test) and starts the service with the start button. Returns the listening port.
    quint16 startService();
    quint16 listeningPort();

    // Dismisses the error dialog when it shows; the text it showed, or an empty text. format,
    // where given, receives how the box rendered its text.
    QString takeErrorDialog(int timeoutMs = 5000, Qt::TextFormat* format = nullptr);

private:
    QTemporaryDir m_folder;
    std::unique_ptr<MainWindow> m_form;
};
