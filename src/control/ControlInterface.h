#pragma once

#include "control/BearerToken.h"
#include "control/PaneTail.h"
#include "relay/RelayCompanion.h"
#include "settings/ControlSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class BearerToken;
class ControlServer;
class EventRing;
class EventsRoute;
class GuardedListener;

// The local HTTP control interface of a relay core, made beside it on its thread from the
// [Control] section of the settings file. Off by default: then it listens nowhere and the core
// writes to the front end's output directly. On, it keeps the panes' last lines and the typed
// events, and serves the calls of test scripts in the core's own event loop. What it has to say
// (on, at which address; not on, and why) is one line in both panes and announced().
class ControlInterface final : public QObject, public RelayCompanion {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlInterface)

public:
    ControlInterface(const QString& settingsPath, RelayOutput& frontEnd, QObject* parent = nullptr);
    ~ControlInterface() override;

    RelayOutput& output() override;
    void attach(RelayCore& core) override;

    // The port it listens on; 0 while it does not.
    quint16 port() const;

    // Makes one for a front end that builds its core elsewhere.
    static RelayCompanionMaker Maker(const QString& settingsPath);

signals:
    void announced(const QString& message);

private:
    void announce(const QString& message);
    // The listener on the configured address and port; null, said in a line, when it cannot.
    GuardedListener* listen(const BearerToken& token);

    ControlSettings m_settings;
    // Only the token's digest stays for the run; none when the interface stays off.
    std::optional<BearerToken> m_token;
    // What the token's source had to say: why the interface stays off, or warnings.
    QStringList m_tokenLines;
    RelayOutput& m_frontEnd;
    std::optional<PaneTail> m_tail;
    EventRing* m_ring = nullptr;
    ControlServer* m_server = nullptr;
    EventsRoute* m_events = nullptr;
};
