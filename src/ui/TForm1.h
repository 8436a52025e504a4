#pragma once

#include "common/Failure.h"
#include "platform/SocketError.h"
#include "relay/RelayEvents.h"

#include <QByteArray>
#include <QWidget>
#include <functional>

class ErrorDialog;
class LogPane;
class PaneSplitter;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TClientSocket;
class TCustomWinSocket;
class TServerSocket;
class TTimer;
struct PeerText;

// The main window: the tool strip with the four settings and the two buttons, the device pane
// and the cloud pane, and the relay's three components. Its handlers are defined beside their
// concern: service control, device side and cloud side in relay/, settings in settings/.
class TForm1 final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    // settingsPath: the settings file read at creation and written at every start.
    explicit TForm1(QString settingsPath, QWidget* parent = nullptr);
    ~TForm1() override;

    QWidget* Panel1;
    QFrame* Panel2;
    QWidget* Panel4;
    LogPane* mmDebugFrom;
    QLineEdit* edtServer;
    QLineEdit* edtRemotePort;
    QPushButton* btnConnect;
    TClientSocket* ClientSocket1;
    TServerSocket* ServerSocket1;
    LogPane* mmDebugTo;
    PaneSplitter* Splitter1;
    QLabel* LabelTo;
    QLabel* LabelFrom;
    QCheckBox* chkHex;
    QLabel* lblServer;
    QLineEdit* edtLocalPort;
    QLabel* Label1;
    TTimer* tmr1;
    QPushButton* Button1;

    // The title of the program's task-bar entry and of its message boxes.
    const QString& ApplicationTitle() const { return m_applicationTitle; }

    // The relay's traffic as typed events, for what watches it beside the panes.
    RelayEvents& Events() const { return *m_events; }

    // Service control.
    void btnConnectClick();
    void Button1Click();
    void tmr1Timer();
    void OpenUpstream();
    void UpdateTitle();
    static bool IsNumericAddress(const QString& text);

    // Device side: the listener's events.
    void ServerSocket1ClientConnect(TCustomWinSocket* Socket);
    void ServerSocket1Accept(TCustomWinSocket* Socket);
    void ServerSocket1ClientRead(TCustomWinSocket* Socket);
    void ServerSocket1ClientDisconnect(TCustomWinSocket* Socket);
    void ServerSocket1ClientError(TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);

    // Cloud side: the upstream link's events.
    void ClientSocket1Connect(TCustomWinSocket* Socket);
    void ClientSocket1Disconnect(TCustomWinSocket* Socket);
    void ClientSocket1Error(TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);
    void ClientSocket1Read(TCustomWinSocket* Socket);
    void ClientSocket1HeldDropped(int blocks, qint64 bytes);

    void FormCreate();
    void FormResize();

    // Settings.
    void SaveSettings(qint32 localPort, qint32 remotePort, const QString& server, bool showHex);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createControls();
    void layOutControls();
    void bindEvents();
    void LoadSettings();

    void forwardToUpstream(const QByteArray& block, BlockOrigin origin);
    void forwardToFirstDevice(const QByteArray& block, BlockOrigin origin);
    void showDevicePeer(const PeerText& peer);

    void emitServiceStarted();
    void emitLinkOpened(const TCustomWinSocket& link);
    void emitConnectionEnded(const TCustomWinSocket& socket, Leg leg);
    // While it lives, connections that end were ended by the user's start or stop.
    class ClosingByUser final {
    public:
        explicit ClosingByUser(TForm1& form);
        ~ClosingByUser();
        ClosingByUser(const ClosingByUser&) = delete;
        ClosingByUser& operator=(const ClosingByUser&) = delete;

    private:
        TForm1& m_form;
    };

    // Runs a handler; a failure that leaves it is shown in the error dialog.
    void runHandler(const std::function<void()>& handler);
    void reportFailure(const QString& message);
    template <typename... Args> auto guarded(void (TForm1::*handler)(Args...)) {
        return [this, handler](Args... args) { runHandler([&] { (this->*handler)(args...); }); };
    }

    QString m_settingsPath;
    QString m_applicationTitle;
    ErrorDialog* m_errorDialog;
    RelayEvents* m_events;
    bool m_closingByUser = false;
};
