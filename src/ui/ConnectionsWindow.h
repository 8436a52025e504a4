#pragma once

#include "common/SendHistory.h"
#include "relay/TypedSending.h"

#include <QRect>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class LedgerState;
class ConnectionsModel;
class ConnectionsSortModel;
class MessageLine;
class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

// The connections window: the link and every device connection with their counters, live and
// recently ended, and a line to send a message by hand to a device or to the server. A
// window of its own beside the main window (never modal); its place and size and the history
// of messages sent live in the settings file.
class ConnectionsWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionsWindow)

public:
    // Place and size are kept this long after the user's last move before they are written.
    static constexpr int kPlacementDelayMs = 500;

    // Reads its place and size and the history from the settings file at once.
    ConnectionsWindow(const LedgerState& ledger, TypedSender sender, QString settingsPath,
                      QWidget* parent);

    // Shows the window (where it was last time, when that is on a screen) and brings it up.
    void open();

    QTableView& table() const { return *m_table; }
    ConnectionsModel& model() const { return *m_model; }
    QComboBox& formBox() const { return *m_form; }
    MessageLine& messageLine() const { return *m_message; }
    QPushButton& toDeviceButton() const { return *m_toDevice; }
    QPushButton& toServerButton() const { return *m_toServer; }
    // What became of the last message, or why it was refused.
    QLabel& feedback() const { return *m_feedback; }
    const SendHistory& history() const { return m_history; }

    void sendToDevice();
    void sendToServer();
    // Copies the selected rows as text.
    void copyRows();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createControls();
    void layOutControls();
    void bindEvents();
    void place();
    void placementChanged();
    void savePlacement();

    std::optional<QByteArray> takeMessage();
    void reportSending(const std::function<SendResult()>& send, qsizetype bytes, bool toServer);
    void report(const SendResult& result, qsizetype bytes, bool toServer);
    void showFeedback(const QString& text, bool problem);
    void remember();
    void showEntry(const TypedEntry& entry);

    const LedgerState& m_ledger;
    TypedSender m_sender;
    QString m_settingsPath;
    SendHistory m_history;
    // The place and size read from or last written to the settings file.
    std::optional<QRect> m_placement;
    bool m_placed = false;
    QRect m_shownGeometry;
    QTimer m_placementTimer;

    ConnectionsModel* m_model = nullptr;
    ConnectionsSortModel* m_sorted = nullptr;
    QTableView* m_table = nullptr;
    QAction* m_copy = nullptr;
    QComboBox* m_form = nullptr;
    MessageLine* m_message = nullptr;
    QPushButton* m_toDevice = nullptr;
    QPushButton* m_toServer = nullptr;
    QLabel* m_feedback = nullptr;
};
