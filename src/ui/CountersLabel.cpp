/*
 * Shows the relay's running totals as one line of text. A timer drives renew, which feeds both
 * byte totals to the rate meters and then redraws, while setRecorderBehind redraws from the rates
 * already sampled. The ledger is held by reference, so it must outlive the label.
 */
#include "ui/CountersLabel.h"

#include "relay/ConnectionLedger.h"
#include "relay/ConnectionTexts.h"

CountersLabel::CountersLabel(const LedgerState& ledger, QWidget* parent)
    : QLabel(parent), m_ledger(ledger) {
    setAccessibleName(QStringLiteral("流量计数"));
    setTextFormat(Qt::PlainText);
    setToolTip(QStringLiteral("上行：设备发往服务器；下行：服务器发往设备；最近 %1 秒的平均速率")
                   .arg(RateMeter::kSpanMs / 1000));
    // The clock must run before the first renew, which reads it for the time of the sample; that
    // call also fills the label before the first timeout.
    m_clock.start();
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CountersLabel::renew);
    m_timer.start();
    renew();
}

void CountersLabel::renew() {
    const qint64 now = m_clock.elapsed();
    m_upstream.sample(now, m_ledger.bytesFromDevices());
    m_downstream.sample(now, m_ledger.bytesFromServer());
    showCounters();
}

void CountersLabel::setRecorderBehind(bool behind) {
    m_recorderBehind = behind;
    showCounters();
}

void CountersLabel::showCounters() {
    // The three texts go in with a single arg call, so a percent sign in one of them is not taken
    // for a place marker.
    QString text = QStringLiteral("设备 %1 | 服务器%2 | 上行 %3 | 下行 %4")
                       .arg(m_ledger.liveDeviceCount())
                       .arg(LinkStateText(m_ledger.link()), RateText(m_upstream.perSecond()),
                            RateText(m_downstream.perSecond()));
    if (m_recorderBehind)
        text += QStringLiteral(" | 记录落后");
    // Faults make the traffic what it is: while any acts, the counters say so in red.
    const int faults = m_ledger.activeFaults();
    if (faults > 0)
        text += QStringLiteral(" | 故障 %1").arg(faults);
    setStyleSheet(faults > 0 ? QStringLiteral("color: red") : QString());
    setText(text);
    adjustSize();
}
