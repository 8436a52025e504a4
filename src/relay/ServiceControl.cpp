#include "relay/RelayCore.h"

#include "common/Microseconds.h"
#include "platform/Connection.h"
#include "platform/ListenProblem.h"
#include "platform/Listener.h"
#include "platform/UpstreamLink.h"
#include "relay/FaultEngine.h"
#include "relay/RelayEvents.h"
#include "relay/SupervisionTimer.h"
#include "settings/IniFile.h"
#include "settings/IntegerText.h"

#include <algorithm>

// A start: re-open the listener and the upstream link, show the port in the title (unless the
// listener cannot listen there), save.
// A port text that is not an integer stops it before the save, with a failure.
void RelayCore::startService() {
    const ClosingByUser closing(*this);
    m_links = ReadLinkSettings(IniSnapshot(m_settingsPath));
    IgnoreFailures([this] {
        m_listener->close();
        m_listenError.clear();
        m_listener->setPort(StrToInt(m_fields.localPort));
        if (!m_faults->refusingDevices())
            openListener();
    });
    emitServiceStarted();
    IgnoreFailures([this] { openLink(); });
    showPortInTitle();
    const qint32 localPort = StrToInt(m_fields.localPort);
    const qint32 remotePort = StrToInt(m_fields.remotePort);
    saveSettings(localPort, remotePort, m_fields.server, m_fields.showHex);
}

void RelayCore::stopService() {
    const ClosingByUser closing(*this);
    IgnoreFailures([this] { m_listener->close(); });
    IgnoreFailures([this] { m_link->close(); });
    emit m_events->serviceStopped(NowMicroseconds());
}

// The first tick makes the start; every tick re-opens a closed listener on its last port. A
// start that failed is not repeated while its failure is still on screen.
void RelayCore::onSupervisionTick() {
    if (!m_supervision->firstStartMade() && !failureHoldsStarts()) {
        startService();
        m_supervision->setFirstStartMade(true);
    }
    if (!m_listener->isActive() && !m_faults->refusingDevices()) {
        openListener();
        renewTitle();
    }
}

// A listener that cannot listen says nothing in the panes, as the next tick tries again; why
// it does not is kept for the title, the control interface and the service's status.
void RelayCore::openListener() {
    try {
        m_listener->open();
        m_listenError.clear();
    } catch (const SocketError& failure) {
        m_listenError = ListenProblemText(failure);
    }
}

void RelayCore::openLink() {
    m_link->close();
    if (m_faults->linkHeldDown()) {
        m_faults->refuseLinkAttempt(0);
        return;
    }
    const QString server = m_fields.server;
    const bool numeric = isNumericAddress(server);
    if (numeric)
        m_link->setAddress(server);
    else
        m_link->setHost(server);
    m_link->setPort(StrToInt(m_fields.remotePort));
    emit m_events->linkAttemptStarted(server, m_link->port(), !numeric && !server.isEmpty(),
                                      NowMicroseconds());
    m_link->open();
}

// A start shows the port as it was typed.
void RelayCore::showPortInTitle() {
    m_titledPort = m_fields.localPort;
    m_title.clear();
    renewTitle();
}

// The title names the port of the last start, but not while the listener cannot listen there.
void RelayCore::renewTitle() {
    if (!m_titledPort)
        return;
    const QString caption = QStringLiteral("TCP设备测试连接器");
    const QString title =
        m_listenError.isEmpty() ? caption + QLatin1Char(' ') + *m_titledPort : caption;
    if (title == m_title)
        return;
    m_title = title;
    m_output.showTitle(title);
}

bool RelayCore::isNumericAddress(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.');
    });
}

void RelayCore::emitServiceStarted() {
    emit m_events->serviceStarted(m_listener->listeningPort(), m_fields.server,
                                  ParseIntegerText(m_fields.remotePort).value_or(0),
                                  NowMicroseconds());
}

// The user's start or stop ends every connection at once, queued bytes and all: devices leave
// without events, the link's disconnect event runs inside the close.
RelayCore::ClosingByUser::ClosingByUser(RelayCore& core) : m_core(core) {
    m_core.m_closingByUser = true;
    for (Connection* device : m_core.m_listener->connections())
        m_core.emitConnectionEnded(*device, Leg::Device);
    m_core.m_link->dropEndedConnections();
}

RelayCore::ClosingByUser::~ClosingByUser() {
    m_core.m_closingByUser = false;
}
