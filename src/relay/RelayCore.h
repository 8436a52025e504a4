#pragma once

#include "platform/SocketError.h"
#include "relay/FaultActs.h"
#include "relay/FieldValues.h"
#include "relay/RelayEvents.h"
#include "relay/RelayOutput.h"
#include "relay/TypedSending.h"
#include "settings/LinkSettings.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class ConnectionLedger;
class DrainBudget;
class FaultEngine;
class ReadingPause;
class Recording;
class Connection;
class Listener;
class SupervisionTimer;
class UpstreamLink;
struct ConnectionOptions;
struct PeerText;

// The relay without a window: the listener, the upstream link, the supervision timer, the
// reading pause, the typed traffic events, the ledger of connections, recording and sending by
// hand. Every front end (the window, the headless service) builds one, shows what it writes to
// its output, renews its field values, and drives it through start(), stop() and the sends.
// Its handlers are named after the events they serve; they run one at a time on the thread the
// core lives on.
class RelayCore final : public QObject, private FaultActs {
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

    // The sockets and the timer belong to the core, which alone acts on them; front ends and
    // tests read their state and hear their events.
    const Listener& listener() const { return *m_listener; }
    // Why the listener does not listen: the system's refusal of its last attempt, in the
    // window's language ("端口已被占用"). Empty while it listens, and while it is closed for
    // another reason (a stop, a fault that refuses devices, a port that is not a number).
    const QString& listenError() const { return m_listenError; }
    const UpstreamLink& link() const { return *m_link; }
    SupervisionTimer& supervisionTimer() const { return *m_supervision; }
    // For every connection from now on, on both sides.
    void setConnectionOptions(const ConnectionOptions& options);
    // Holds reading from every device, as a backlogged link does.
    void pauseDeviceReading(bool paused);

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
    SendResult sendTypedToDevice(quint64 connectionId, const QByteArray& message);
    SendResult sendTypedToServer(const QByteArray& message);

    RelayEvents& events() const { return *m_events; }
    const ConnectionLedger& ledger() const { return *m_ledger; }
    Recording& recording() const { return *m_recording; }
    // What waits for peers that have ended, across both sides.
    const DrainBudget& drainBudget() const { return *m_drainBudget; }
    // The faults: added, removed and switched by every front end through the same calls.
    FaultEngine& faults() const { return *m_faults; }
    // Reads the faults of the settings file again, replacing those set now.
    void reloadFaults();
    // Writes the faults set now to the settings file; a failing write throws.
    void saveFaults();

    // Service control.
    void startService();
    void stopService();
    void onSupervisionTick();
    void openLink();
    // Renews the title from the port the start read from its field.
    void showPortInTitle();
    static bool isNumericAddress(const QString& text);

    // Device side: the listener's events.
    void onDeviceConnected(Connection* connection);
    void onDeviceAccepted(Connection* connection);
    void onDeviceBlock(Connection* connection);
    void onDeviceEnded(Connection* connection);
    void onDeviceError(Connection* connection, SocketErrorKind kind, int& errorCode);
    void onAcceptFailed(int errorCode);

    // Cloud side: the upstream link's events.
    void onLinkConnected(Connection* connection);
    void onLinkEnded(Connection* connection);
    void onLinkError(Connection* connection, SocketErrorKind kind, int& errorCode);
    void onLinkBlock(Connection* connection);
    void onLinkHeldBlocksDropped(int blocks, qint64 bytes);

    // Settings.
    void loadSettings();
    void saveSettings(qint32 localPort, qint32 remotePort, const QString& server, bool showHex);

signals:
    // A failure a user must see: the window shows it in its error dialog, the service on
    // standard error.
    void failed(const QString& message);

private:
    void bindEvents();
    void openListener();
    void renewTitle();

    void forwardToUpstream(const QByteArray& block, BlockOrigin origin);
    void forwardToFirstDevice(const QByteArray& block, BlockOrigin origin);
    // Through the device's faults toward it, as every block to a device goes.
    void forwardToDevice(Connection& device, const QByteArray& block, BlockOrigin origin);
    void sendToDevice(Connection& device, const QByteArray& block, BlockOrigin origin);
    // With hex display on, "  --Hex" and the block's hexadecimal text.
    void appendHexLines(Pane pane, const QByteArray& block);

    void emitServiceStarted();
    void emitLinkOpened(const Connection& link);
    // Emits the end and gives its reason.
    EndReason emitConnectionEnded(const Connection& socket, Leg leg);
    // The device and the link end together where the [Links] options ask for it.
    void endWithCounterpart(Connection& counterpart, EndReason why);
    void endDevicesWithLink(EndReason linkEnd);
    void endLinkWithDevice(const Connection& device, EndReason deviceEnd);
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

    // What the faults ask of the sockets.
    QList<ConnectionInfo> connectedDevices() const override;
    std::optional<ConnectionInfo> linkConnection() const override;
    void endConnection(const ConnectionInfo& connection, bool reset) override;
    void dropLinkAttempt() override;
    void stopListening() override;
    void resumeListening() override;
    Connection* openConnectionOf(const ConnectionInfo& connection) const;
    Connection* deviceWithId(quint64 connectionId) const;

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

    UpstreamLink* m_link;
    Listener* m_listener;
    SupervisionTimer* m_supervision;
    QString m_settingsPath;
    RelayOutput& m_output;
    FieldValues m_fields;
    RelayEvents* m_events;
    ConnectionLedger* m_ledger;
    ReadingPause* m_readingPause;
    Recording* m_recording;
    DrainBudget* m_drainBudget;
    FaultEngine* m_faults = nullptr;
    LinkSettings m_links;
    // The ends asked of connections because their counterparts ended, until their end events.
    QHash<quint64, EndReason> m_counterpartEnds;
    QString m_listenError;
    // The port the last start showed in the title, and the title shown now.
    std::optional<QString> m_titledPort;
    QString m_title;
    bool m_closingByUser = false;
    bool m_failureOnScreen = false;
    bool m_holdForFailuresInTransit = false;
    quint64 m_failuresReported = 0;
    quint64 m_failuresTaken = 0;
};
