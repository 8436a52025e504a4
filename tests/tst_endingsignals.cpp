#include "platform/TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>
#include <csignal>

namespace {

constexpr int kWaitMs = 5000;

bool handledByDefault(int number) {
    struct sigaction action {};
    ::sigaction(number, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

} // namespace

// The first request to end is served in order through the event loop; any request after it
// meets the default action, so a shutdown that hangs can still be ended.
class tst_EndingSignals : public QObject {
    Q_OBJECT

private slots:
    void firstRequestToEndRestoresTheDefaults_data();
    void firstRequestToEndRestoresTheDefaults();
    void hangUpThatReloadsStaysHandled();
};

void tst_EndingSignals::firstRequestToEndRestoresTheDefaults_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<TerminationSignals::HangUp>("hangUp");

    QTest::newRow("SIGTERM") << int(SIGTERM) << TerminationSignals::HangUp::Reloads;
    QTest::newRow("SIGINT") << int(SIGINT) << TerminationSignals::HangUp::Reloads;
    QTest::newRow("SIGHUP, ending") << int(SIGHUP) << TerminationSignals::HangUp::Ends;
}

void tst_EndingSignals::firstRequestToEndRestoresTheDefaults() {
    QFETCH(int, first);
    QFETCH(TerminationSignals::HangUp, hangUp);
    const TerminationSignals ending(hangUp);
    QVERIFY(!handledByDefault(SIGTERM) && !handledByDefault(SIGINT));

    QCOMPARE(::raise(first), 0);
    // Before the loop has even read the request, the same signal again would end the program.
    QVERIFY(handledByDefault(first));
    QVERIFY(QTest::qWaitFor([] { return handledByDefault(SIGTERM) && handledByDefault(SIGINT); },
                            kWaitMs));
    QVERIFY(handledByDefault(SIGHUP));
}

void tst_EndingSignals::hangUpThatReloadsStaysHandled() {
    const TerminationSignals ending(TerminationSignals::HangUp::Reloads);
    QSignalSpy reloads(&ending, &TerminationSignals::reloadRequested);
    for (int time = 1; time <= 2; ++time) {
        QCOMPARE(::raise(SIGHUP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(reloads.size(), time, kWaitMs);
    }
    QVERIFY(!handledByDefault(SIGHUP) && !handledByDefault(SIGTERM));
}

QTEST_GUILESS_MAIN(tst_EndingSignals)
#include "tst_endingsignals.moc"
