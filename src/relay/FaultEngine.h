#pragma once

#include "fault/FaultEvent.h"
#include "fault/FaultPipe.h"
#include "fault/FaultSpec.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

class FaultActs;
class FaultShaping;
class QTimer;
class RelayEvents;
class RelayOutput;
struct FaultSettings;
struct FaultShape;
struct PipeSetting;

// A fault as it stands: what it is, how often it has acted, whether it acts now.
struct FaultStatus {
    FaultSpec definition;
    // Blocks it slowed, held, sliced or corrupted; connections it cut or reset; times it took
    // the link down; devices it closed.
    quint64 acted = 0;
    // Enabled, and its duration (if it has one) not yet over.
    bool inEffect = false;
};

// The faults of the relay: their list, their draws for each connection, and what they decide
// on the relay's own path between reading a block and handing it on (the pipes that slow blocks
// down are FaultShaping's). What they do to connections, the link and the listener, the core
// carries out through FaultActs; the engine touches no socket. Every wait is a timer. Without a
// fault, a block passes straight through.
class FaultEngine final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaultEngine)

public:
    FaultEngine(FaultActs& acts, RelayEvents& events, RelayOutput& output,
                QObject* parent = nullptr);
    ~FaultEngine() override;

    // Replaces every fault with those of the settings and starts their random choices again
    // from its seed. Each line that could not be used is said in both panes.
    void load(const FaultSettings& settings);
    // Fails with a Failure: no name, a name taken, too many faults.
    void add(const FaultSpec& fault);
    // A fault in its line form; a line that names none gets the first free name of the form
    // Fault1, Fault2, ... Fails with a Failure saying what is wrong with the line.
    void addLine(const QString& line);
    // Puts the line's fault in place of the one with the name, at its place in the list; a line
    // that names none keeps the name. Of the same kind, the fault keeps its counts, its draws and
    // what it holds, as far as its new values still hold it. Fails with a Failure, changing
    // nothing, for a name that names no fault or a line that ParseFaultLine or add refuses.
    void replace(const QString& name, const QString& line);
    // Fails with a Failure for a name that names no fault.
    void remove(const QString& name);
    void setEnabled(const QString& name, bool enabled);
    QList<FaultStatus> faults() const;
    quint64 seed() const { return m_seed; }
    int activeCount() const;

    // A device's block on its way to the server, through its device's faults, then the link's...
    void passTowardServer(const ConnectionInfo& device, const QByteArray& block, qint64 readUs,
                          const FaultPipe::Deliver& next);
    // ...and through the link's alone, as a message typed for the server takes it.
    void passToLink(const QByteArray& block, const FaultPipe::Deliver& next);
    // The server's block on its way to the devices, before a device is chosen for it...
    void passFromLink(const ConnectionInfo& link, const QByteArray& block, qint64 readUs,
                      const FaultPipe::Deliver& next);
    // ...and on its way to the chosen device, as a message typed for a device takes it.
    void passToDevice(const ConnectionInfo& device, const QByteArray& block,
                      const FaultPipe::Deliver& next);

    // The link may not open: a link-down fault holds it down.
    bool linkHeldDown() const;
    // Says in the cloud pane that the link stays down, and that what was to go is dropped.
    void refuseLinkAttempt(qsizetype droppedBytes);
    // The listener stays closed: new devices are refused.
    bool refusingDevices() const;
    // How the connection ended, when a fault ended it.
    std::optional<EndReason> endReasonOf(quint64 connectionId) const;

signals:
    // A fault was added, removed, enabled, disabled, or began or stopped acting.
    void changed();
    // What waits in the faults' pipes toward the server, or toward the devices, passed the
    // bound (true) or drained below it (false).
    void towardServerBacklogged(bool backlogged);
    void towardDeviceBacklogged(bool backlogged);

private:
    struct Fault;
    struct Engagement;

    Fault* find(const QString& name) const;
    Fault& require(const QString& name) const;
    // Fails with a Failure for a name that is empty, holds a blank, or names another fault than
    // the one renamed.
    void requireFreeName(const FaultSpec& definition, const Fault* renamed) const;
    void enterEffect(Fault& fault);
    void armDuration(Fault& fault);
    void leaveEffect(Fault& fault);
    void changeInEffect(Fault& fault, const FaultSpec& replacement);
    void removeAll();

    // A fault and a connection: the fault's draw for it, its lines, its timer.
    void engageAll(Fault& fault);
    void engage(Fault& fault, const ConnectionInfo& connection);
    void armEnd(Engagement& engagement);
    void rearmEnds(Fault& fault);
    void disengageAll(Fault& fault);
    void rematch(Fault& fault);
    void disengage(Fault& fault, const std::function<bool(const Engagement&)>& leaves);
    void onConnectionOpened(const ConnectionInfo& connection);
    void onConnectionEnded(const ConnectionInfo& connection);
    bool draw(double probability);

    // The traffic.
    void through(const ConnectionInfo& connection, FaultDirection way, QByteArray block,
                 qint64 baseUs, FaultPipe::Deliver next);
    bool passesUntouched() const;
    FaultShape shapeOf(const ConnectionInfo& connection, FaultDirection way, QByteArray& block);
    void corrupt(Fault& fault, const ConnectionInfo& connection, QByteArray& block);
    FaultPipe::Deliver withinLimits(const ConnectionInfo& connection, FaultDirection way,
                                    FaultPipe::Deliver next);
    void deliverWithinLimits(const ConnectionInfo& connection, FaultDirection way,
                             const QByteArray& bytes, const FaultPipe::Deliver& next);
    void settlePipes();
    PipeSetting pipeSettingOf(quint64 connectionId, FaultDirection way) const;

    // Ending connections, holding the link down, refusing devices.
    void endConnection(Fault& fault, const ConnectionInfo& connection);
    void takeLinkDown(Fault& fault);
    void bringLinkUp(Fault& fault);
    void nextPhase(Fault& fault, qint64 afterMs, void (FaultEngine::*phase)(Fault&));
    void startRefusing(Fault& fault);
    void stopRefusing();

    // Lines and events.
    void say(const Fault& fault, FaultStep step, const QString& what,
             const ConnectionInfo* connection);

    FaultActs& m_acts;
    RelayEvents& m_events;
    RelayOutput& m_output;
    std::vector<std::unique_ptr<Fault>> m_faults;
    int m_nextId = 1;
    quint64 m_seed = 1;
    // Whether a fault acts on a connection is drawn from one generator, the shapes of blocks
    // (jitter, piece sizes, corrupted bytes) from another, so one never shifts the other.
    std::mt19937_64 m_draws;
    std::mt19937_64 m_shapes;
    // By connection id: the faults that drew it, acting or not.
    QHash<quint64, std::vector<Engagement>> m_engagements;
    FaultShaping* m_shaping;
    QHash<quint64, EndReason> m_ends;
};
