#include "EventLog.h"
#include "LinkedCore.h"

#include "platform/Listener.h"
#include "platform/UpstreamLink.h"

#include <QTest>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 10000;
// Some accept retries of an episode, which must not add lines of their own.
constexpr int kRetriesMs = 600;
// Low enough that filling it is quick, far above what the suite itself holds.
constexpr rlim_t kSoftLimit = 1024;

// Takes every descriptor the soft limit leaves, so that the next socket or accept of this
// process fails with EMFILE, until it is released.
class DescriptorHog final {
public:
    DescriptorHog() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~DescriptorHog() { release(); }
    DescriptorHog(const DescriptorHog&) = delete;
    DescriptorHog& operator=(const DescriptorHog&) = delete;

    // False when the limit could not be lowered or was not reached.
    bool fill() {
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(m_saved.rlim_cur, kSoftLimit);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return false;
        for (rlim_t opened = 0; opened < kSoftLimit; ++opened) {
            const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (descriptor < 0)
                return errno == EMFILE;
            m_held.push_back(descriptor);
        }
        return false;
    }

    void release() {
        for (const int descriptor : m_held)
            ::close(descriptor);
        m_held.clear();
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_held;
};

qsizetype countStartingWith(const QStringList& lines, const QString& start) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const QString& line) { return line.startsWith(start); });
}

} // namespace

// The relay out of descriptors: a device it cannot take and a link it cannot open are said in
// their pane with 10024, and both recover by themselves once descriptors are free.
class tst_DescriptorLimit : public QObject {
    Q_OBJECT

private slots:
    void deviceWaitingForADescriptorIsTakenLater();
    void linkWithoutADescriptorFailsItsAttempt();
};

void tst_DescriptorLimit::deviceWaitingForADescriptorIsTakenLater() {
    LinkedCore relay(false);
    QVERIFY(relay.start());
    // Made before the descriptors run out; it connects through the system's queue even while
    // the relay cannot take it.
    PlainDevice device;
    DescriptorHog hog;
    QVERIFY(hog.fill());
    QVERIFY(device.connectTo(relay.devicePort));
    QVERIFY(device.send("waited"));

    const QString starved = QStringLiteral("error 0.0.0.0 10024");
    QTRY_COMPARE_WITH_TIMEOUT(countStartingWith(relay.output().lines(Pane::Device), starved), 1,
                              kWaitMs);
    QTest::qWait(kRetriesMs);
    QCOMPARE(countStartingWith(relay.output().lines(Pane::Device), starved), 1);
    QCOMPARE(relay.core().listener().connectionCount(), 0);

    hog.release();
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(), QByteArray("waited"), kWaitMs);
    QCOMPARE(relay.core().listener().connectionCount(), 1);
    QCOMPARE(countStartingWith(relay.output().lines(Pane::Device), starved), 1);
}

void tst_DescriptorLimit::linkWithoutADescriptorFailsItsAttempt() {
    LinkedCore relay(false);
    QVERIFY(relay.start());
    const std::unique_ptr<DeviceClient> device = relay.connectDevice();
    QVERIFY(device);
    relay.server.connection(0)->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(!relay.core().link().isActive(), kWaitMs);
    EventLog events(relay.core().events());

    DescriptorHog hog;
    QVERIFY(hog.fill());
    device->send("held");
    QTRY_VERIFY_WITH_TIMEOUT(events.lines.contains(QStringLiteral("dropped 1 4")), kWaitMs);
    QCOMPARE(events.lines.mid(events.lines.indexOf(QStringLiteral("held 4"))),
             (QStringList{QStringLiteral("held 4"), QStringLiteral("attempt failed 10024"),
                          QStringLiteral("dropped 1 4")}));
    QCOMPARE(WithoutTime(relay.output().lines(Pane::Cloud)).constLast(),
             QStringLiteral("error  10024"));
    QVERIFY(!relay.core().link().isConnecting());

    hog.release();
    device->send("again");
    QTRY_COMPARE_WITH_TIMEOUT(relay.server.received(1), QByteArray("again"), kWaitMs);
}

QTEST_GUILESS_MAIN(tst_DescriptorLimit)
#include "tst_descriptorlimit.moc"
