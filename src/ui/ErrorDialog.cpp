/*
 * Queues failure messages and shows them one after another. report adds to the queue and, when
 * nothing was under way, starts showNext through the event loop; showNext then schedules itself
 * again until the queue is empty. busyChanged marks the start and the end of each such run.
 */
#include "ui/ErrorDialog.h"

#include <QMessageBox>
#include <QTimer>

QString MessageWithFullStop(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

ErrorDialog::ErrorDialog(QWidget* parent) : QObject(parent), m_parent(parent) {}

void ErrorDialog::report(const QString& caption, const QString& message) {
    const QPair<QString, QString> failure{caption, MessageWithFullStop(message)};
    if (m_waiting.contains(failure))
        return;
    // Read before the enqueue, which makes busy() true. A busy dialog needs no new timer, since
    // showNext carries on by itself.
    const bool wasBusy = busy();
    m_waiting.enqueue(failure);
    if (!wasBusy) {
        emit busyChanged(true);
        QTimer::singleShot(0, this, &ErrorDialog::showNext);
    }
}

void ErrorDialog::showNext() {
    if (m_open || m_waiting.isEmpty())
        return;
    const auto [caption, message] = m_waiting.dequeue();
    m_open = true;
    // Folder names, server texts and peer bytes reach the box: shown as they are, never as
    // markup.
    QMessageBox box(QMessageBox::Critical, caption, message, QMessageBox::Ok, m_parent);
    box.setTextFormat(Qt::PlainText);
    // exec runs an event loop of its own, so report can be called meanwhile; with m_open set it
    // only queues.
    box.exec();
    m_open = false;
    if (m_waiting.isEmpty())
        emit busyChanged(false);
    else
        QTimer::singleShot(0, this, &ErrorDialog::showNext);
}
