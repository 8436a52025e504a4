#pragma once

#include <QObject>
#include <QPair>
#include <QQueue>
#include <QString>

class QWidget;

// The message of a failure as the error dialog shows it: a full stop is added when the last
// character sorts after ".".
QString MessageWithFullStop(const QString& message);

// Shows failures that left a handler, one modal critical box at a time. A box opens from the
// event loop, never inside the handler that failed, and a failure that is already waiting to
// be shown is not queued twice, so boxes never pile up.
class ErrorDialog final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorDialog)

public:
    explicit ErrorDialog(QWidget* parent);

    void report(const QString& caption, const QString& message);
    // A box is open or waiting to open.
    bool busy() const { return m_open || !m_waiting.isEmpty(); }

signals:
    // A box opens or waits to open (true), or the last one has closed (false).
    void busyChanged(bool busy);

private:
    void showNext();

    QWidget* m_parent;
    bool m_open = false;
    QQueue<QPair<QString, QString>> m_waiting;
};
