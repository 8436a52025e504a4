#include "LoopbackPortClaims.h"

#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTest>

namespace {

// Enough claims that, drawn at random without the locks, two of them would almost surely
// meet: the claimable ports number about 17,000 on a usual system.
constexpr int kClaims = 500;

std::pair<int, int> localEndRange() {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!file.open(QIODevice::ReadOnly))
        return {0, -1};
    const QList<QByteArray> bounds = file.readAll().simplified().split(' ');
    return {bounds.value(0).toInt(), bounds.value(1).toInt()};
}

} // namespace

// The ports that tests hand to the programs they start.
class tst_PortClaims : public QObject {
    Q_OBJECT

private slots:
    void claimsAreDistinctListenableAndNeverLocalEnds();
};

// Claims held at once never repeat (a second claim of one port meets the first one's lock, as
// a claim of another process would), none lies where the system picks the local ends of its
// connections, and a listener opens on each.
void tst_PortClaims::claimsAreDistinctListenableAndNeverLocalEnds() {
    const auto [firstLocalEnd, lastLocalEnd] = localEndRange();
    if (firstLocalEnd <= 20000 && lastLocalEnd >= 65535)
        QSKIP("the system's range for local ends takes every port a claim may take");
    QSet<quint16> claimed;
    for (int claim = 0; claim < kClaims; ++claim) {
        const quint16 port = ClaimLoopbackPort();
        QVERIFY(port != 0);
        QVERIFY2(!claimed.contains(port), qPrintable(QString::number(port)));
        QVERIFY2(port < firstLocalEnd || port > lastLocalEnd, qPrintable(QString::number(port)));
        QTcpServer listener;
        QVERIFY2(listener.listen(QHostAddress::LocalHost, port),
                 qPrintable(listener.errorString()));
        claimed.insert(port);
    }
}

QTEST_GUILESS_MAIN(tst_PortClaims)
#include "tst_portclaims.moc"
