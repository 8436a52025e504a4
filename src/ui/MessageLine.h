#pragma once

#include <QLineEdit>

// The line a message to send by hand is typed in: the up and down keys ask for the history.
class MessageLine final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageLine)

public:
    // Room for a message of kMaxTypedMessageBytes written as \xHH escapes. A line that is full
    // may have been cut by a paste, so it is never sent.
    static constexpr int kMaxChars = 4 * 1024 * 1024 + 1;

    explicit MessageLine(QWidget* parent = nullptr);

signals:
    void olderRequested();
    void newerRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
