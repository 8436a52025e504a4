/*
 * Runs the relay's HTTP control interface. The constructor reads the settings and, when enabled,
 * loads the token and puts a tail in front of the output; attach() then announces what the token's
 * loading had to say, listens and adds the routes. Each stage depends on the one before: without a
 * token nothing listens, and without a listener there is no server and port() gives 0.
 */
#include "control/ControlInterface.h"

#include "common/TimeSuffix.h"
#include "control/ControlServer.h"
#include "control/ControlTokenSource.h"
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

// An IPv6 address goes in brackets, since its own colons would run into the port's: "[::1]:8080".
QString endpointText(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

// What a request's Host may name besides the port: the address listened on, and either the
// loopback names or, where the interface is reached from elsewhere, the names it was given.
QStringList hostsOf(const QHostAddress& address, const ControlSettings& settings) {
    QStringList hosts = settings.allowRemote
                            ? settings.allowedHosts
                            : QStringList{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("::1")};
    const bool unspecified = address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6;
    if (!unspecified)
        hosts.append(address.toString());
    return hosts;
}

} // namespace

ControlInterface::ControlInterface(const QString& settingsPath, RelayOutput& frontEnd,
                                   QObject* parent)
    : QObject(parent), m_settings(ReadControlSettings(settingsPath)), m_frontEnd(frontEnd) {
    if (!m_settings.enabled)
        return;
    // The token's bytes are overwritten when it goes, at the end of this constructor; only its
    // digest stays.
    const ControlToken token = LoadControlToken(m_settings, settingsPath);
    if (token.secret.isEmpty()) {
        // Only kept here; attach() announces it, and the missing m_token then keeps it from
        // listening.
        m_tokenLines = {token.refusal};
        return;
    }
    m_tokenLines = token.warnings;
    m_token.emplace(token.secret);
    // Made only along with the token. Until then output() is the plain front end, and attach() may
    // use *m_tail once it has found m_token set.
    m_tail.emplace(frontEnd);
}

// Requests that wait go before the connections they wait on.
ControlInterface::~ControlInterface() {
    // Done here while m_tail, which the pane routes were given, still exists: members are
    // destroyed only after this body has run.
    delete m_events;
    delete m_server;
}

RelayOutput& ControlInterface::output() {
    return m_tail ? static_cast<RelayOutput&>(*m_tail) : m_frontEnd;
}

void ControlInterface::attach(RelayCore& core) {
    if (!m_settings.enabled)
        return;
    // Comes before the test for the token, as the reason for a refusal is among these lines.
    for (const QString& line : std::as_const(m_tokenLines))
        announce(line);
    if (!m_token)
        return;
    GuardedListener* listener = listen(*m_token);
    if (!listener)
        return;
    m_ring = new EventRing(core.events(), this);
    m_server = new ControlServer(listener, this);
    RouteStatusCalls(*m_server, core);
    RouteServiceCalls(*m_server, core);
    RouteSendCalls(*m_server, core);
    RouteRecordingCalls(*m_server, core.recording());
    RouteFaultCalls(*m_server, core.faults());
    RoutePaneCalls(*m_server, *m_tail);
    m_events = new EventsRoute(*m_server, *m_ring, this);
    // Read from the listener and not from the settings: with port 0 the system picks the port, and
    // only the listener knows it.
    const QString endpoint = endpointText(listener->serverAddress(), listener->serverPort());
    announce(QStringLiteral("控制接口已开启: http://") + endpoint);
    if (!listener->serverAddress().isLoopback())
        announce(QStringLiteral("控制接口 %1 不加密: 请求和令牌以明文经过网络").arg(endpoint));
}

GuardedListener* ControlInterface::listen(const BearerToken& token) {
    QHostAddress address;
    // Takes literal addresses only; setAddress() looks up no names, so "localhost" is refused
    // here.
    if (!address.setAddress(m_settings.listen)) {
        announce(QStringLiteral("无法开启控制接口 %1: 不是有效的地址").arg(m_settings.listen));
        return nullptr;
    }
    if (!address.isLoopback() && !m_settings.allowRemote) {
        announce(QStringLiteral("无法开启控制接口 %1: 不是本机回环地址, 另需 AllowRemote=1")
                     .arg(endpointText(address, m_settings.port)));
        return nullptr;
    }
    auto* listener =
        new GuardedListener(RequestAdmission(token, hostsOf(address, m_settings)), this);
    if (!listener->listen(address, m_settings.port)) {
        announce(QStringLiteral("无法开启控制接口 %1: %2")
                     .arg(endpointText(address, m_settings.port),
                          ListenProblemText(listener->serverError(), listener->errorString())));
        // Deleted after its error has been read for the message. The null result makes attach()
        // stop before it creates the ring, the server or a route.
        delete listener;
        return nullptr;
    }
    return listener;
}

quint16 ControlInterface::port() const {
    return m_server ? m_server->listener().serverPort() : 0;
}

RelayCompanionMaker ControlInterface::Maker(const QString& settingsPath) {
    // The path is captured by value, because the maker may be called after the caller's string has
    // gone.
    return [settingsPath](RelayOutput& output) -> std::unique_ptr<RelayCompanion> {
        return std::make_unique<ControlInterface>(settingsPath, output);
    };
}

void ControlInterface::announce(const QString& message) {
    // The suffix is taken once, so both panes show the same time; the signal carries the message
    // without it.
    const QString line = message + TimeSuffix();
    output().appendLine(Pane::Device, line);
    output().appendLine(Pane::Cloud, line);
    emit announced(message);
}
