#pragma once

#include "record/Record.h"
#include "record/TcpSynthesiser.h"

#include <QByteArray>
#include <QString>
#include <unordered_map>
#include <vector>

// The capture: a pcapng file with three interfaces, "devices" and "upstream" (raw IPv4, the
// synthetic TCP packets of every device connection and of the link's connections) and
// "events" (what has no packet: the service's starts and stops, link attempts, held and
// dropped blocks, the recording's own marks), each as a text with the same text as comment.
// Packets carry their direction (inbound from the peer, outbound from the relay) and the time
// of their event. A connection's end packets carry its end as comment. The streams go on
// across files: a file that follows another starts with the streams where they were.
class CaptureFormat final {
public:
    // The section header and the interface descriptions that begin every file.
    void appendFileHeader(QByteArray& out, const QString& application) const;
    void append(QByteArray& out, const Record& record);

private:
    TcpSynthesiser& streamOf(const ConnectionInfo& connection);
    void appendPackets(QByteArray& out, const ConnectionInfo& connection, qint64 timeUs,
                       const QString& comment);

    std::unordered_map<quint64, TcpSynthesiser> m_streams;
    std::vector<SyntheticPacket> m_packets;
};
