#include "LoopbackPeers.h"
#include "LoopbackSettings.h"
#include "RecordedOutput.h"
#include "WindowFixture.h"

#include "common/Failure.h"
#include "relay/SupervisionTimer.h"
#include "ui/ConnectionsWindow.h"
#include "ui/MessageLine.h"
#include "ui/PaneFeed.h"

#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qsizetype kMiB = 1024 * 1024;
constexpr qsizetype kEachWay = 64 * kMiB;
constexpr auto kTransferDeadline = std::chrono::seconds(120);
constexpr time_t kBlockingLimitSeconds = 30;
constexpr auto kCallDeadline = std::chrono::seconds(10);
const QString kCallNotRun = QStringLiteral("线程已结束, 调用未执行");
// A tick fast enough for a suite.
constexpr int kFastTickMs = 50;

// A plain blocking socket, closed with its owner. The peers of the relay here run on threads
// of their own, so that the test's own thread can stay blocked all through a transfer.
// Every call on it gives up after kBlockingLimit, so a relay that stalls fails the test rather
// than hanging it.
class PlainSocket {
public:
    explicit PlainSocket(int descriptor = -1) : m_descriptor(descriptor) {
        const timeval limit{kBlockingLimitSeconds, 0};
        if (m_descriptor >= 0) {
            ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(m_descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
    }
    ~PlainSocket() {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;
    PlainSocket(PlainSocket&& other) noexcept
        : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    PlainSocket& operator=(PlainSocket&&) = delete;

    int descriptor() const { return m_descriptor; }
    bool isOpen() const { return m_descriptor >= 0; }

    static PlainSocket listening() {
        PlainSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = loopback(0);
        if (!socket.isOpen() ||
            ::bind(socket.m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
                0 ||
            ::listen(socket.m_descriptor, 4) != 0)
            return PlainSocket();
        return socket;
    }
    static PlainSocket connected(quint16 port) {
        PlainSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = loopback(port);
        if (!socket.isOpen() ||
            ::connect(socket.m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
                0)
            return PlainSocket();
        return socket;
    }

    quint16 port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    PlainSocket accepted() const {
        return PlainSocket(::accept4(m_descriptor, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    static sockaddr_in loopback(quint16 port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    int m_descriptor;
};

// The byte at a position of a stream: a pattern that shows a byte lost, doubled or moved.
char patternByte(qsizetype position, int seed) {
    return static_cast<char>((position * 7 + position / 251 + seed) % 256);
}

bool sendPattern(int descriptor, int seed) {
    std::array<char, 64 * 1024> chunk{};
    for (qsizetype sent = 0; sent < kEachWay;) {
        const auto size = static_cast<qsizetype>(
            std::min<qsizetype>(static_cast<qsizetype>(chunk.size()), kEachWay - sent));
        for (qsizetype index = 0; index < size; ++index)
            chunk[static_cast<std::size_t>(index)] = patternByte(sent + index, seed);
        for (qsizetype done = 0; done < size;) {
            const ssize_t written = ::send(descriptor, chunk.data() + done,
                                           static_cast<std::size_t>(size - done), MSG_NOSIGNAL);
            if (written <= 0)
                return false;
            done += written;
        }
        sent += size;
    }
    return true;
}

// Every byte of the pattern, in order, and nothing more before the sender's end.
bool receivePattern(int descriptor, int seed) {
    std::array<char, 64 * 1024> chunk{};
    qsizetype received = 0;
    while (received < kEachWay) {
        const ssize_t read = ::recv(descriptor, chunk.data(), chunk.size(), 0);
        if (read <= 0)
            return false;
        for (ssize_t index = 0; index < read; ++index) {
            if (chunk[static_cast<std::size_t>(index)] != patternByte(received + index, seed))
                return false;
        }
        received += read;
    }
    return received == kEachWay;
}

// A device and the server, each sending its pattern to the other through the relay, on
// threads of their own; true once every byte arrived unchanged both ways.
bool exchangeThroughRelay(const PlainSocket& server, quint16 relayPort) {
    const PlainSocket link = server.accepted();
    const PlainSocket device = PlainSocket::connected(relayPort);
    if (!link.isOpen() || !device.isOpen())
        return false;
    auto up = std::async(std::launch::async, [&] { return sendPattern(device.descriptor(), 1); });
    auto down = std::async(std::launch::async, [&] { return sendPattern(link.descriptor(), 2); });
    auto atServer =
        std::async(std::launch::async, [&] { return receivePattern(link.descriptor(), 1); });
    const bool atDevice = receivePattern(device.descriptor(), 2);
    return up.get() && down.get() && atServer.get() && atDevice;
}

// What a step threw on a thread of its own ("returned" when it threw nothing); nothing when it
// neither returned nor threw within the time, as a step that waits for ever. The thread is left
// to itself then.
std::optional<QString> outcomeWithin(const std::function<void()>& step) {
    auto outcome = std::make_shared<std::promise<QString>>();
    std::future<QString> result = outcome->get_future();
    std::thread([outcome, step] {
        try {
            step();
            outcome->set_value(QStringLiteral("returned"));
        } catch (const std::exception& thrown) {
            outcome->set_value(QString::fromUtf8(thrown.what()));
        }
    }).detach();
    if (result.wait_for(kCallDeadline) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

QStringList numbered(int from, int to) {
    QStringList lines;
    for (int number = from; number <= to; ++number)
        lines.append(QStringLiteral("line %1").arg(number));
    return lines;
}

} // namespace

// The window runs apart from the relay: the relay never waits for it, and the lines it takes
// late are the lines it would have shown.
class tst_WindowThread : public QObject {
    Q_OBJECT

private slots:
    void relayGoesOnWhileTheWindowIsBlocked();
    void feedDropsWhatThePaneWouldDrop();
    void feedDeliversTheNewestCaptionAndTitle();
    void windowThreadGivesWayToRelayThread();
    void failureOnItsWayHoldsTheNextStart();
    void callThatThrowsFailsItsCallerOnly_data();
    void callThatThrowsFailsItsCallerOnly();
    void callAfterTheLoopEndedFailsAtOnce();
};

// The window's thread takes no event at all while 64 MiB pass each way with hex display on:
// had the relay waited for the window anywhere, the transfer would never end.
void tst_WindowThread::relayGoesOnWhileTheWindowIsBlocked() {
    const PlainSocket server = PlainSocket::listening();
    QVERIFY(server.isOpen());
    WindowFixture fixture(LoopbackSettings(0, server.port(), true));
    const quint16 relayPort = fixture.startService();
    QVERIFY(relayPort != 0);

    auto exchange = std::async(std::launch::async, [&server, relayPort] {
        return exchangeThroughRelay(server, relayPort);
    });
    QCOMPARE(exchange.wait_for(kTransferDeadline), std::future_status::ready);
    QVERIFY(exchange.get());

    // The panes catch up afterwards, each ending with the newest of the traffic.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.form().devicePane->lines().size() > 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.form().cloudPane->lines().size() > 1, 20000);
    QVERIFY(fixture.form().devicePane->toPlainText().size() <= 2 * LogPane::kMaxChars);
}

// More lines than the bound, from the relay's thread: the window gets the newest lines that
// fit, in order, and renders none of the others.
void tst_WindowThread::feedDropsWhatThePaneWouldDrop() {
    RecordedOutput window;
    const qsizetype maxLines = 5;
    PaneFeed feed(window, 1000, maxLines);
    std::thread relay([&feed] {
        for (const QString& line : numbered(1, 40))
            feed.appendLine(Pane::Device, line);
        feed.appendBlock(Pane::Cloud, QStringLiteral("block "), QByteArray("a\r\nb\nc"),
                         BlockForm::Text);
    });
    relay.join();
    QVERIFY(window.lines(Pane::Device).isEmpty());
    QTRY_COMPARE(window.lines(Pane::Device), numbered(40 - maxLines + 1, 40));
    QCOMPARE(window.lines(Pane::Cloud),
             QStringList({QStringLiteral("block a"), QStringLiteral("b"), QStringLiteral("c")}));

    // A bound of characters drops by characters: each line here takes 8 with its break.
    RecordedOutput narrow;
    PaneFeed byChars(narrow, 8 * 3, 1000);
    for (const QString& line : numbered(1, 9))
        byChars.appendLine(Pane::Device, line + QLatin1Char('.'));
    byChars.deliver();
    QCOMPARE(narrow.lines(Pane::Device).size(), 3);
    QCOMPARE(narrow.lines(Pane::Device).constLast(), QStringLiteral("line 9."));

    // A block shown as text counts what its text shows, up to its first zero byte; as hex it
    // counts all of its bytes. Here the text lines all fit, the hex lines one at a time.
    RecordedOutput blocks;
    PaneFeed byShownChars(blocks, 1000, 1000);
    const QByteArray tail = QByteArray(1, '\0') + QByteArray(4000, 'x');
    for (const QString& line : numbered(1, 20)) {
        byShownChars.appendBlock(Pane::Device, QString(), line.toUtf8() + tail, BlockForm::Text);
        byShownChars.appendBlock(Pane::Cloud, QString(), line.toUtf8() + tail, BlockForm::Hex);
    }
    byShownChars.deliver();
    QCOMPARE(blocks.lines(Pane::Device), numbered(1, 20));
    QCOMPARE(blocks.lines(Pane::Cloud).size(), 1);
    QVERIFY(blocks.lines(Pane::Cloud).constFirst().startsWith(QStringLiteral("6C696E65203230")));
}

void tst_WindowThread::feedDeliversTheNewestCaptionAndTitle() {
    RecordedOutput window;
    PaneFeed feed(window, 1000, 100);
    feed.showPeer(Pane::Device, QStringLiteral("first"));
    feed.showPeer(Pane::Device, QStringLiteral("second"));
    feed.showTitle(QStringLiteral("old"));
    feed.showTitle(QStringLiteral("new"));
    feed.appendLine(Pane::Device, QStringLiteral("line"));
    QVERIFY(window.title().isEmpty());
    QTRY_COMPARE(window.title(), QStringLiteral("new"));
    QCOMPARE(window.peer(Pane::Device), QStringLiteral("second"));
    QCOMPARE(window.peer(Pane::Cloud), QString());
    QCOMPARE(window.lines(Pane::Device), QStringList(QStringLiteral("line")));
}

// The window's thread waits its turn under the batch policy; the relay's thread takes a
// processor as soon as it wakes, also when a window's thread that already waits its turn
// started it (as here, for a second window in the same process).
void tst_WindowThread::windowThreadGivesWayToRelayThread() {
    for (int window = 0; window < 2; ++window) {
        WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), FreeLoopbackPort()));
        QCOMPARE(sched_getscheduler(0), SCHED_BATCH);
        QCOMPARE(fixture.form().relay().call([](RelayCore&) { return sched_getscheduler(0); }),
                 SCHED_OTHER);
    }
}

// The window's thread takes no event while the relay's start fails at every fast tick: the
// first failure holds the tick from the moment it leaves the relay, not only once its box is
// open, so the relay makes no second start until the user has dismissed the box.
void tst_WindowThread::failureOnItsWayHoldsTheNextStart() {
    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), FreeLoopbackPort()));
    RelayCore& core = fixture.form().relay().core();
    std::atomic<int> failures{0};
    connect(
        &core, &RelayCore::failed, &core, [&failures] { ++failures; }, Qt::DirectConnection);
    fixture.form().localPortField->setText(QStringLiteral("busy"));
    fixture.onRelay([](RelayCore& relay) { relay.supervisionTimer().setInterval(kFastTickMs); });

    QThread::msleep(40 * kFastTickMs);
    QCOMPARE(failures.load(), 1);
    QVERIFY(!fixture.takeErrorDialog().isEmpty());
    // Dismissed: the next tick starts again, and fails again.
    QVERIFY(!fixture.takeErrorDialog().isEmpty());
    QCOMPARE(failures.load(), 2);
    fixture.onRelay([](RelayCore& relay) { relay.supervisionTimer().stop(); });
}

void tst_WindowThread::callThatThrowsFailsItsCallerOnly_data() {
    QTest::addColumn<std::function<void()>>("thrower");
    QTest::addColumn<QString>("thrown");
    QTest::newRow("a failure") << std::function<void()>([] {
        throw Failure(QStringLiteral("不行"));
    }) << QStringLiteral("不行");
    QTest::newRow("any exception")
        << std::function<void()>([] { throw std::runtime_error("out of order"); })
        << QStringLiteral("out of order");
}

// What a call throws on the relay's thread ends the caller's wait and is thrown to the caller;
// the relay's thread goes on with the next call.
void tst_WindowThread::callThatThrowsFailsItsCallerOnly() {
    QFETCH(std::function<void()>, thrower);
    QFETCH(QString, thrown);
    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), FreeLoopbackPort()));
    RelayThread& relay = fixture.form().relay();
    QCOMPARE(outcomeWithin([&relay, thrower] { relay.call([&](RelayCore&) { thrower(); }); }),
             thrown);
    QCOMPARE(relay.call([](RelayCore& core) { return core.fieldValues().remotePort; }),
             fixture.form().remotePortField->text());
}

// A call made once the relay's loop has ended fails at once, whether it came before the end
// was taken or after; the window says so where it reports what became of a message.
void tst_WindowThread::callAfterTheLoopEndedFailsAtOnce() {
    WindowFixture fixture(LoopbackSettings(FreeLoopbackPort(), FreeLoopbackPort()));
    RelayThread& relay = fixture.form().relay();
    relay.call([](RelayCore&) { QThread::currentThread()->quit(); });
    for (int late = 0; late < 2; ++late)
        QCOMPARE(outcomeWithin([&relay] { relay.call([](RelayCore&) {}); }), kCallNotRun);

    ConnectionsWindow& connections = *fixture.form().connectionsWindow;
    connections.messageLine().setText(QStringLiteral("too late"));
    connections.sendToServer();
    QCOMPARE(connections.feedback().text(), kCallNotRun);
}

QTEST_MAIN(tst_WindowThread)
#include "tst_windowthread.moc"
