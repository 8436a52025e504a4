#pragma once

#include <QByteArrayList>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A stand-in for systemd's notification socket: a unix datagram socket in a folder of the
// test's, keeping every message the service sends.
class NotifySocket final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotifySocket)

public:
    explicit NotifySocket(const QString& path, QObject* parent = nullptr);
    ~NotifySocket() override;

    bool isBound() const { return m_descriptor >= 0; }
    const QString& path() const { return m_path; }
    const QByteArrayList& messages() const { return m_messages; }
    // The index of the first message from `from` on that holds the assignment ("READY=1");
    // -1 when none does yet.
    qsizetype indexOf(const QByteArray& assignment, qsizetype from = 0) const;
    // Waits for such a message.
    bool waitFor(const QByteArray& assignment, int timeoutMs, qsizetype from = 0) const;

private:
    void receive();

    QString m_path;
    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArrayList m_messages;
};
