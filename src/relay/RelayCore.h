#pragma once

#include "platform/SocketError.h"
#include "relay/FieldValues.h"
#include "relay/RelayEvents.h"
#include "relay/RelayOutput.h"
#include "relay/TypedSending.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class ConnectionLedger;
class DrainBudget;
class FaultEngine;
class ReadingPause;
class Recording;
class TClientSocket;
class TCustomWinSocket;
class TServerSocket;
class TTimer;
struct PeerText;

// The relay without a window: the listener, the upstream link, the supervision timer, the
// reading pause, the typed traffic events, the ledger of connections, recording and sending by
// hand. Every front end (the window, the headless service) builds one, shows what it writes to
// its output, renews its field values, and drives it through start(), stop() and the sends.
// Its handlers keep the names of the events they serve; they run one at a time on the thread
// the core lives on.
class RelayCore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RelayCore)

public:
    static constexpr int kTimerIntervalMs = 3000;

    // settingsPath: the settings file read now and written at every start. programName: the
    // executable's file name, for the records. Starts the supervision timer, then loads the
    // settings into the field values.
    RelayCore(QString settingsPath, const QString& programName, RelayOutput& output,
              QObject* parent = nullptr);
    ~RelayCore() override;

    TClientSocket* ClientSocket1;
    TServerSocket* ServerSocket1;
    TTimer* tmr1;

    // The values the next step reads. The window renews them whenever a field changes.
    const FieldValues& fieldValues() const { return m_fields; }
    void setFieldValues(const FieldValues& values);

    // The start and the stop as the user makes them; a failure leaves as failed().
    void start();
    void stop();
    // A failure is on screen: no tick starts the service again until it is gone.
    void setFailureOnScreen(bool onScreen);
    // For a front end on another thread that shows the core's failures: a failure holds the
    // tick from the moment the core reports it until the front end has taken it, so no start
    // slips in while a failure is on its way to the screen.
    void holdStartsForFailuresInTransit();
    // The front end has taken the first count failures the core reported.
    void setFailuresTaken(quint64 count);

    // Sends a message typed by hand, logged under a heading of its own and sent like a relayed
    // block: to the device with the connection id (0: the device that gets the replies), or to
    // the server.
    SendResult SendTypedToDevice(quint64 connectionId, const QByteArray& message);
    SendResult SendTypedToServer(const QByteArray& message);

    RelayEvents& Events() const { return *m_events; }
    const ConnectionLedger& Ledger() const { return *m_ledger; }
    Recording& recording() const { return *m_recording; }
    // What waits for peers that have ended, across both sides.
    const DrainBudget& drainBudget() const { return *m_drainBudget; }
    // The faults: added, removed and switched by every front end through the same calls.
    FaultEngine& faults() const { return *m_faults; }
    // Reads the faults of the settings file again, replacing those set now.
    void ReloadFaults();
    // Writes the faults set now to the settings file; a failing write throws.
    void SaveFaults();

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
    void ServerSocket1AcceptError(int ErrorCode);

    // Cloud side: the upstream link's events.
    void ClientSocket1Connect(TCustomWinSocket* Socket);
    void ClientSocket1Disconnect(TCustomWinSocket* Socket);
    void ClientSocket1Error(TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);
    void ClientSocket1Read(TCustomWinSocket* Socket);
    void ClientSocket1HeldDropped(int blocks, qint64 bytes);

    // Settings.
    void LoadSettings();
    void SaveSettings(qint32 localPort, qint32 remotePort, const QString& server, bool showHex);

signals:
    // A failure a user must see: the window shows it in its error dialog, the service on
    // standard error.
    void failed(const QString& message);

private:
    void bindEvents();

    void forwardToUpstream(const QByteArray& block, BlockOrigin origin);
    void forwardToFirstDevice(const QByteArray& block, BlockOrigin origin);
    void sendToDevice(TCustomWinSocket& device, const QByteArray& block, BlockOrigin origin);
    // With hex display on, "  --Hex" and the block's hexadecimal text.
    void appendHexLines(Pane pane, const QByteArray& block);

    void emitServiceStarted();
    void emitLinkOpened(const TCustomWinSocket& link);
    void emitConnectionEnded(const TCustomWinSocket& socket, Leg leg);
    // While it lives, connections that end were ended by the user's start or stop.
    class ClosingByUser final {
    public:
        explicit ClosingByUser(RelayCore& core);
        ~ClosingByUser();
        ClosingByUser(const ClosingByUser&) = delete;
        ClosingByUser& operator=(const ClosingByUser&) = delete;
        ClosingByUser(ClosingByUser&&) = delete;
        ClosingByUser& operator=(ClosingByUser&&) = delete;

    private:
        RelayCore& m_core;
    };

    void reportFailure(const QString& message);
    bool failureHoldsStarts() const;
    // Runs a handler; a failure that leaves it leaves the core as failed().
    void runHandler(const std::function<void()>& handler);
    // A recording that stopped by itself: one line in each pane and a failure.
    void reportRecordingFailure(const QString& message);
    void drainReset(QObject* owner, const PeerText& peer);
    template <typename... Args> auto guarded(void (RelayCore::*handler)(Args...)) {
        return [this, handler](Args... args) { runHandler([&] { (this->*handler)(args...); }); };
    }

    QString m_settingsPath;
    RelayOutput& m_output;
    FieldValues m_fields;
    RelayEvents* m_events;
    ConnectionLedger* m_ledger;
    ReadingPause* m_readingPause;
    Recording* m_recording;
    DrainBudget* m_drainBudget;
    FaultEngine* m_faults;
    bool m_closingByUser = false;
    bool m_failureOnScreen = false;
    bool m_holdForFailuresInTransit = false;
    quint64 m_failuresReported = 0;
    quint64 m_failuresTaken = 0;
};
