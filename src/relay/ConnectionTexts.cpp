/*
 * Turns the ledger's values into the short texts shown to the user: times, peers, link states,
 * error codes, end reasons and rates. Each function stands alone and keeps no state, except that
 * EndReasonText hands ends that carry a socket error to ErrorCodeText.
 */
#include "relay/ConnectionTexts.h"

#include "common/TimeSuffix.h"

#include <QDateTime>

QString EventTimeText(qint64 timeUs) {
    // QDateTime counts milliseconds, so the division drops the rest: 1500999 µs becomes 1500 ms.
    // mid(1) cuts the first character of the suffix.
    return TimeSuffix(QDateTime::fromMSecsSinceEpoch(timeUs / 1000), CurrentTimeSeparator()).mid(1);
}

QString PeerAddressText(const PeerText& peer) {
    return peer.address + QLatin1Char(':') + QString::number(peer.port);
}

QString LinkStateText(const LinkStatus& link) {
    QString text;
    switch (link.state) {
    case LinkState::Idle:
        text = QStringLiteral("未连接");
        break;
    case LinkState::LookingUp:
        text = QStringLiteral("正在解析");
        break;
    case LinkState::Connecting:
        text = QStringLiteral("正在连接");
        break;
    case LinkState::Connected:
        text = QStringLiteral("已连接");
        break;
    }
    // Added whatever the state is: three blocks held while connecting give "正在连接，3 块等待".
    if (link.heldBlocks > 0)
        text += QStringLiteral("，%1 块等待").arg(link.heldBlocks);
    return text;
}

// The number stays in front of the meaning so it can be looked up: 10061 gives "10061 拒绝连接". A
// code not listed gives the bare number.
QString ErrorCodeText(int errorCode) {
    QString meaning;
    switch (errorCode) {
    case 10061:
        meaning = QStringLiteral("拒绝连接");
        break;
    case 10060:
        meaning = QStringLiteral("超时");
        break;
    case 10054:
        meaning = QStringLiteral("连接被重置");
        break;
    case 10053:
        meaning = QStringLiteral("连接中止");
        break;
    case 10065:
        meaning = QStringLiteral("主机不可达");
        break;
    case 10051:
        meaning = QStringLiteral("网络不可达");
        break;
    case 10049:
        meaning = QStringLiteral("地址不可用");
        break;
    case 11001:
        meaning = QStringLiteral("找不到主机");
        break;
    case 11002:
        meaning = QStringLiteral("暂时无法解析");
        break;
    case 11004:
        meaning = QStringLiteral("主机无地址");
        break;
    case 1110:
        meaning = QStringLiteral("未填服务器");
        break;
    default:
        return QString::number(errorCode);
    }
    return QString::number(errorCode) + QLatin1Char(' ') + meaning;
}

QString EndReasonText(EndReason reason, int errorCode) {
    switch (reason) {
    case EndReason::ByPeer:
        return QStringLiteral("对方关闭");
    // These ends are told apart by their error code, so the code is the text; the other reasons
    // ignore it.
    case EndReason::Reset:
    case EndReason::TimedOut:
    case EndReason::Error:
        return ErrorCodeText(errorCode);
    case EndReason::Dropped:
        return QStringLiteral("启动或停止时断开");
    case EndReason::CutByFault:
        return QStringLiteral("故障切断");
    case EndReason::ResetByFault:
        return QStringLiteral("故障复位");
    case EndReason::EndedWithLink:
        return QStringLiteral("随链路断开");
    case EndReason::ResetWithLink:
        return QStringLiteral("随链路复位");
    case EndReason::EndedWithDevice:
        return QStringLiteral("随设备断开");
    case EndReason::ResetWithDevice:
        return QStringLiteral("随设备复位");
    }
    // Reached for a value with no case above. Leaving out a default label lets compilers warn when
    // a new EndReason has no text.
    return {};
}

// Units step by 1000, not 1024: 1536 gives "1.5 kB/s" and 2500000 gives "2.5 MB/s". Below 1000 the
// rate is rounded to whole bytes.
QString RateText(double bytesPerSecond) {
    if (bytesPerSecond < 1000)
        return QString::number(qRound(bytesPerSecond)) + QStringLiteral(" B/s");
    if (bytesPerSecond < 1000 * 1000)
        return QString::number(bytesPerSecond / 1000, 'f', 1) + QStringLiteral(" kB/s");
    return QString::number(bytesPerSecond / (1000 * 1000), 'f', 1) + QStringLiteral(" MB/s");
}
