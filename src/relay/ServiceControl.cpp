#include "relay/RelayCore.h"

#include "common/Microseconds.h"
#include "platform/TClientSocket.h"
#include "platform/TCustomWinSocket.h"
#include "platform/TServerSocket.h"
#include "relay/FaultEngine.h"
#include "relay/RelayEvents.h"
#include "relay/TTimer.h"
#include "settings/IntegerText.h"

#include <algorithm>

// A start: re-open the listener and the upstream link, show the port in the title, save.
// A port text that is not an integer stops it before the save, with a failure.
void RelayCore::btnConnectClick() {
    const ClosingByUser closing(*this);
    IgnoreFailures([this] {
        ServerSocket1->Close();
        ServerSocket1->setPort(StrToInt(m_fields.localPort));
        if (!m_faults->refusingDevices())
            ServerSocket1->Open();
    });
    emitServiceStarted();
    IgnoreFailures([this] { OpenUpstream(); });
    UpdateTitle();
    const qint32 localPort = StrToInt(m_fields.localPort);
    const qint32 remotePort = StrToInt(m_fields.remotePort);
    SaveSettings(localPort, remotePort, m_fields.server, m_fields.showHex);
}

void RelayCore::Button1Click() {
    const ClosingByUser closing(*this);
    IgnoreFailures([this] { ServerSocket1->Close(); });
    IgnoreFailures([this] { ClientSocket1->Close(); });
    emit m_events->serviceStopped(NowMicroseconds());
}

// The first tick makes the start; every tick re-opens a closed listener on its last port. A
// start that failed is not repeated while its failure is still on screen.
void RelayCore::tmr1Timer() {
    if (tmr1->Tag() == 0 && !failureHoldsStarts()) {
        btnConnectClick();
        tmr1->setTag(1);
    }
    if (!ServerSocket1->Active() && !m_faults->refusingDevices())
        IgnoreFailures([this] { ServerSocket1->Open(); });
}

void RelayCore::OpenUpstream() {
    ClientSocket1->Close();
    if (m_faults->linkHeldDown()) {
        m_faults->refuseLinkAttempt(0);
        return;
    }
    const QString server = m_fields.server;
    const bool numeric = IsNumericAddress(server);
    if (numeric)
        ClientSocket1->setAddress(server);
    else
        ClientSocket1->setHost(server);
    ClientSocket1->setPort(StrToInt(m_fields.remotePort));
    emit m_events->linkAttemptStarted(server, ClientSocket1->Port(), !numeric && !server.isEmpty(),
                                      NowMicroseconds());
    ClientSocket1->Open();
}

void RelayCore::UpdateTitle() {
    m_output.showTitle(QStringLiteral("TCP设备测试连接器 ") + m_fields.localPort);
}

bool RelayCore::IsNumericAddress(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.');
    });
}

void RelayCore::emitServiceStarted() {
    emit m_events->serviceStarted(ServerSocket1->ListeningPort(), m_fields.server,
                                  ParseIntegerText(m_fields.remotePort).value_or(0),
                                  NowMicroseconds());
}

// The user's start or stop ends every connection at once, queued bytes and all: devices leave
// without events, the link's disconnect event runs inside the close.
RelayCore::ClosingByUser::ClosingByUser(RelayCore& core) : m_core(core) {
    m_core.m_closingByUser = true;
    for (TCustomWinSocket* device : m_core.ServerSocket1->Connections())
        m_core.emitConnectionEnded(*device, Leg::Device);
    m_core.ClientSocket1->DropEndedConnections();
}

RelayCore::ClosingByUser::~ClosingByUser() {
    m_core.m_closingByUser = false;
}
