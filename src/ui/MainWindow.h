#pragma once

#include "common/ThreadCalls.h"
#include "relay/ConnectionLedger.h"
#include "relay/RelayOutput.h"
#include "ui/FaultsWindow.h"

#include <QWidget>
#include <memory>

class ConnectionsWindow;
class CountersLabel;
class ErrorDialog;
class FaultsWindow;
class LogPane;
class PaneFeed;
class PaneSplitter;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class RecordingControls;
class RelayThread;

// The main window, a front end of the relay core: the tool strip with the four fields and the
// two buttons, the device pane and the cloud pane. It runs the core on a thread of its own,
// shows the lines the core writes as its thread has time for them, keeps the core's field
// values in step with its fields, and shows the core's failures in the error dialog. It never
// touches the core but through queued calls, so no block ever waits for the window.
class MainWindow final : public QWidget, private RelayOutput {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // settingsPath: the settings file read at creation and written at every start.
    explicit MainWindow(QString settingsPath, QWidget* parent = nullptr);
    ~MainWindow() override;

    QWidget* toolStrip;
    QFrame* paneFrame;
    QWidget* paneArea;
    LogPane* devicePane;
    QLineEdit* serverField;
    QLineEdit* remotePortField;
    QPushButton* startButton;
    LogPane* cloudPane;
    PaneSplitter* paneSplitter;
    QLabel* cloudPeerLabel;
    QLabel* devicePeerLabel;
    QCheckBox* hexCheckBox;
    QLabel* serverLabel;
    QLineEdit* localPortField;
    QLabel* localPortLabel;
    QPushButton* stopButton;

    // The tester's view: the connections window, its button, and the counters.
    QPushButton* connectionsButton;
    CountersLabel* countersLabel;
    ConnectionsWindow* connectionsWindow;
    // Faults: their window and its button.
    QPushButton* faultsButton;
    FaultsWindow* faultsWindow;

    // The relay this window shows, on its thread.
    RelayThread& relay() const { return *m_relay; }
    // The ledger as the core last published it.
    const LedgerState& ledger() const { return m_ledger; }

    // The title of the program's task-bar entry and of its message boxes.
    const QString& applicationTitle() const { return m_applicationTitle; }

    // The recording's controls in the tool strip.
    RecordingControls& recordingControls() const { return *m_recording; }

    void showConnectionsWindow();
    void showFaultsWindow();
    void fitPanesToWidth();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createControls();
    void layOutControls();
    void bindEvents();
    void showFieldValues();
    void renewFieldValues();

    void appendLine(Pane pane, const QString& text) override;
    void appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                     BlockForm form) override;
    void showPeer(Pane pane, const QString& caption) override;
    void showTitle(const QString& title) override;
    LogPane& paneOf(Pane pane) const;

    FaultCalls faultCalls();
    void reportFailure(const QString& message);
    void reportRelayFailure(const QString& message);

    QString m_settingsPath;
    QString m_applicationTitle;
    ErrorDialog* m_errorDialog;
    LedgerState m_ledger;
    std::unique_ptr<PaneFeed> m_feed;
    // Calls handed to the window's thread by the core's.
    ThreadCalls m_windowCalls;
    std::unique_ptr<RelayThread> m_relay;
    RecordingControls* m_recording = nullptr;
    quint64 m_relayFailuresTaken = 0;
};
