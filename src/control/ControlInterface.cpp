#include "control/ControlInterface.h"

#include "common/TimeSuffix.h"
#include "control/BearerToken.h"
#include "control/ControlServer.h"
#include "control/EventRing.h"
#include "control/EventsRoute.h"
#include "control/FaultRoutes.h"
#include "control/GuardedListener.h"
#include "control/PaneRoutes.h"
#include "control/RecordingRoutes.h"
#include "control/SendRoutes.h"
#include "control/ServiceRoutes.h"
#include "control/StatusRoutes.h"
#include "platform/ListenProblem.h"
#include "relay/RelayCore.h"

#include <QHostAddress>

namespace {

QString endpointText(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

} // namespace

ControlInterface::ControlInterface(const QString& settingsPath, RelayOutput& frontEnd,
                                   QObject* parent)
    : QObject(parent), m_settings(ReadControlSettings(settingsPath)), m_frontEnd(frontEnd) {
    if (m_settings.enabled && !m_settings.token.isEmpty())
        m_tail.emplace(frontEnd);
}

// Requests that wait go before the connections they wait on.
ControlInterface::~ControlInterface() {
    delete m_events;
    delete m_server;
}

RelayOutput& ControlInterface::output() {
    return m_tail ? static_cast<RelayOutput&>(*m_tail) : m_frontEnd;
}

void ControlInterface::attach(RelayCore& core) {
    if (!m_settings.enabled)
        return;
    if (!m_tail) {
        announce(QStringLiteral("控制接口未开启: 没有设置 Token"));
        return;
    }
    GuardedListener* listener = listen();
    if (!listener)
        return;
    m_ring = new EventRing(core.events(), this);
    m_server = new ControlServer(BearerToken(m_settings.token), listener, this);
    RouteStatusCalls(*m_server, core);
    RouteServiceCalls(*m_server, core);
    RouteSendCalls(*m_server, core);
    RouteRecordingCalls(*m_server, core.recording());
    RouteFaultCalls(*m_server, core.faults());
    RoutePaneCalls(*m_server, *m_tail);
    m_events = new EventsRoute(*m_server, *m_ring, this);
    announce(QStringLiteral("控制接口已开启: http://") +
             endpointText(listener->serverAddress(), listener->serverPort()));
}

GuardedListener* ControlInterface::listen() {
    QHostAddress address;
    if (!address.setAddress(m_settings.listen)) {
        announce(QStringLiteral("无法开启控制接口 %1: 不是有效的地址").arg(m_settings.listen));
        return nullptr;
    }
    auto* listener = new GuardedListener(this);
    if (!listener->listen(address, m_settings.port)) {
        announce(QStringLiteral("无法开启控制接口 %1: %2")
                     .arg(endpointText(address, m_settings.port),
                          ListenProblemText(listener->serverError(), listener->errorString())));
        delete listener;
        return nullptr;
    }
    return listener;
}

quint16 ControlInterface::port() const {
    return m_server ? m_server->listener().serverPort() : 0;
}

RelayCompanionMaker ControlInterface::Maker(const QString& settingsPath) {
    return [settingsPath](RelayOutput& output) -> std::unique_ptr<RelayCompanion> {
        return std::make_unique<ControlInterface>(settingsPath, output);
    };
}

void ControlInterface::announce(const QString& message) {
    const QString line = message + TimeSuffix();
    output().appendLine(Pane::Device, line);
    output().appendLine(Pane::Cloud, line);
    emit announced(message);
}
