/*
 * Builds the Chinese texts that describe a fault to the user, and the English step words.
 * FaultPaneLine wraps FaultDescription, which joins the text kindText gives for the kind and its
 * values with the direction and the probability. All of it is computed from the arguments, apart
 * from the time suffix at the end of a pane line.
 */
#include "fault/FaultTexts.h"

#include "common/PeerText.h"
#include "common/TimeSuffix.h"

namespace {

QString directionText(FaultDirection direction) {
    switch (direction) {
    case FaultDirection::TowardServer:
        return QStringLiteral("往服务器");
    case FaultDirection::TowardDevice:
        return QStringLiteral("往设备");
    case FaultDirection::Both:
        return QStringLiteral("双向");
    }
    return {};
}

QString milliseconds(qint64 value) {
    return QString::number(value) + QStringLiteral(" ms");
}

// Both limits may be set, and either one is enough: 500 ms and 1000 bytes give "500 ms后 或 1000
// 字节后".
QString limitText(const FaultSpec& fault) {
    QStringList limits;
    if (fault.afterMs > 0)
        limits << milliseconds(fault.afterMs) + QStringLiteral("后");
    if (fault.afterBytes > 0)
        limits << QString::number(fault.afterBytes) + QStringLiteral(" 字节后");
    return limits.join(QStringLiteral(" 或 "));
}

// Brings its own leading space, so a duration of 0, which means until removed, adds nothing to the
// text.
QString lasting(qint64 durationMs) {
    return durationMs > 0 ? QLatin1Char(' ') + milliseconds(durationMs) : QString();
}

QString kindText(const FaultSpec& fault) {
    switch (fault.kind) {
    case FaultKind::Latency:
        return QStringLiteral("延迟 ") + milliseconds(fault.delayMs) +
               (fault.jitterMs > 0 ? QStringLiteral(" ±") + milliseconds(fault.jitterMs)
                                   : QString());
    case FaultKind::Bandwidth:
        return QStringLiteral("限速 %1 kB/s").arg(fault.rateKBps);
    case FaultKind::Slicer:
        // Size 100, variation 20 and gap 5 give "分片 100±20 字节 间隔 5 ms"; without a variation the
        // second place is filled with nothing.
        return QStringLiteral("分片 %1%2 字节 间隔 %3")
            .arg(fault.sizeBytes)
            .arg(fault.variationBytes > 0
                     ? QStringLiteral("±") + QString::number(fault.variationBytes)
                     : QString())
            .arg(milliseconds(fault.gapMs));
    case FaultKind::Hold:
        return QStringLiteral("暂停") + lasting(fault.durationMs);
    case FaultKind::Cut:
        return QStringLiteral("切断 ") + limitText(fault);
    case FaultKind::Reset:
        return QStringLiteral("复位 ") + limitText(fault);
    case FaultKind::LinkDown:
        return fault.flaps() ? QStringLiteral("断开上行 断 %1 通 %2")
                                   .arg(milliseconds(fault.downMs), milliseconds(fault.upMs))
                             : QStringLiteral("断开上行") + lasting(fault.durationMs);
    case FaultKind::RefuseDevices:
        return (fault.refuseMode == RefuseMode::Refuse ? QStringLiteral("拒绝设备")
                                                       : QStringLiteral("接受后关闭设备")) +
               lasting(fault.durationMs);
    case FaultKind::Corrupt:
        return QStringLiteral("损坏 每 %1 块 %2 字节").arg(fault.everyNth).arg(fault.flipBytes);
    }
    return {};
}

} // namespace

QString FaultStepWord(FaultStep step) {
    switch (step) {
    case FaultStep::Started:
        return QStringLiteral("started");
    case FaultStep::Acted:
        return QStringLiteral("acted");
    case FaultStep::Ended:
        return QStringLiteral("ended");
    }
    return {};
}

QString FaultDescription(const FaultSpec& fault) {
    QString text = kindText(fault);
    // Link-down and refuse-devices faults have no direction in use, so their default of Both is
    // not shown.
    if (fault.actsOnTraffic())
        text += QLatin1Char(' ') + directionText(fault.direction);
    // A certain fault shows no probability; one of 0.5 adds " 概率 0.5".
    if (fault.probability < 1.0)
        text += QStringLiteral(" 概率 ") + QString::number(fault.probability);
    return text;
}

QString FaultPaneLine(const FaultSpec& fault, const QString& what, const PeerText* peer) {
    QString line = QStringLiteral("--故障 [") + fault.name + QStringLiteral("] ") +
                   FaultDescription(fault) + QStringLiteral(": ") + what;
    // peer may be null, for a fault that acted on no single connection.
    if (peer)
        line += QLatin1Char(' ') + peer->address + QLatin1Char(' ') + QString::number(peer->port);
    return line + TimeSuffix();
}
