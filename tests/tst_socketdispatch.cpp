#include "LoopbackPeers.h"
#include "SocketSuiteMain.h"

#include "platform/Connection.h"
#include "platform/Listener.h"
#include "platform/SocketDispatcher.h"

#include <QDeadlineTimer>
#include <QTest>

#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWaitMs = 5000;

// Until the descriptor shows one of the events, waiting outside the event loop so that the
// socket layer has not seen it yet.
bool waitForEvents(int descriptor, short events) {
    const QDeadlineTimer deadline(kWaitMs);
    pollfd watched{descriptor, events, 0};
    while (!deadline.hasExpired()) {
        if (::poll(&watched, 1, 10) > 0 && (watched.revents & events) != 0)
            return true;
    }
    return false;
}

// A connection on loopback made with plain calls: the test drives the peer's end (blocking),
// the socket layer gets the local end (non-blocking).
class LoopbackPair final {
public:
    explicit LoopbackPair(int listener) : m_peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        if (::connect(m_peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            m_local = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    ~LoopbackPair() {
        if (m_peer >= 0)
            ::close(m_peer);
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
    LoopbackPair(LoopbackPair&&) = delete;
    LoopbackPair& operator=(LoopbackPair&&) = delete;

    bool valid() const { return m_local >= 0; }
    // Its owner closes it.
    int local() const { return m_local; }
    bool send(const QByteArray& bytes) const {
        return ::send(m_peer, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    }
    void close(bool reset) {
        if (reset) {
            const linger abortive{1, 0};
            ::setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
        ::close(std::exchange(m_peer, -1));
    }

private:
    int m_peer;
    int m_local = -1;
};

// The listener the pairs are made with; no part of the socket layer.
class PairListener final {
public:
    PairListener() : m_descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_descriptor, SOMAXCONN);
    }
    ~PairListener() { ::close(m_descriptor); }
    PairListener(const PairListener&) = delete;
    PairListener& operator=(const PairListener&) = delete;
    PairListener(PairListener&&) = delete;
    PairListener& operator=(PairListener&&) = delete;

    std::unique_ptr<LoopbackPair> pair() const {
        return std::make_unique<LoopbackPair>(m_descriptor);
    }

private:
    int m_descriptor;
};

std::unique_ptr<Connection> attached(const LoopbackPair& pair) {
    auto socket = std::make_unique<Connection>();
    socket->attach(pair.local(), {}, ConnectionOptions{}, nullptr);
    return socket;
}

// Rounds of the event loop without waiting: enough for anything the system holds ready to be
// delivered, and for a socket that is ready on every pass to show.
void runEventLoopRounds() {
    for (int round = 0; round < 20; ++round)
        QCoreApplication::processEvents();
}

quint64 eventsTaken() {
    return SocketDispatcher::ofThisThread()->eventsTaken();
}

enum class OtherEnding { Closed, Deleted, NumberReused };

} // namespace

Q_DECLARE_METATYPE(OtherEnding)

// Every socket of a thread is watched through one epoll set: what a handler does to other
// sockets in the middle of a wake-up, paused sockets whose peers go, and thousands of sockets
// with work at once.
class tst_SocketDispatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void otherSocketEndsWithinOneWakeUp_data();
    void otherSocketEndsWithinOneWakeUp();
    void pausedPeerHangsUp_data();
    void pausedPeerHangsUp();
    void thousandsReadableAtOnce();
};

// Thousands of connections need both of their ends in this process.
void tst_SocketDispatch::initTestCase() {
    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    limit.rlim_cur = limit.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
}

void tst_SocketDispatch::otherSocketEndsWithinOneWakeUp_data() {
    QTest::addColumn<OtherEnding>("ending");
    QTest::newRow("closed") << OtherEnding::Closed;
    QTest::newRow("deleted") << OtherEnding::Deleted;
    QTest::newRow("its descriptor number given to a new socket") << OtherEnding::NumberReused;
}

// Two sockets are readable in the same wake-up; the handler of whichever comes first ends the
// other, whose event of that wake-up must then reach nobody: not the socket that is gone, and
// not a new socket that took its descriptor number meanwhile.
void tst_SocketDispatch::otherSocketEndsWithinOneWakeUp() {
    QFETCH(OtherEnding, ending);
    const PairListener listener;
    const auto first = listener.pair();
    const auto second = listener.pair();
    const auto spare = listener.pair();
    QVERIFY(first->valid() && second->valid() && spare->valid());
    std::unique_ptr<Connection> sockets[] = {attached(*first), attached(*second)};
    const int numbers[] = {first->local(), second->local()};
    std::unique_ptr<Connection> newcomer;
    QHash<const Connection*, QByteArray> received;
    int endedIndex = -1;
    const Connection* ended = nullptr;
    quint64 takenAtReuse = 0;
    quint64 takenAtNewcomersRead = 0;

    QObject context;
    std::function<void(Connection*)> onRead = [&](Connection* socket) {
        received[socket] += socket->takeBlock();
        if (socket == newcomer.get() && takenAtNewcomersRead == 0)
            takenAtNewcomersRead = eventsTaken();
        if (ended)
            return;
        endedIndex = socket == sockets[0].get() ? 1 : 0;
        ended = sockets[endedIndex].get();
        if (ending == OtherEnding::Deleted) {
            sockets[endedIndex].reset();
            return;
        }
        sockets[endedIndex]->close();
        if (ending != OtherEnding::NumberReused)
            return;
        const int number = numbers[endedIndex];
        QCOMPARE(::dup2(spare->local(), number), number);
        ::close(spare->local());
        newcomer = std::make_unique<Connection>();
        connect(newcomer.get(), &Connection::readReady, &context, onRead);
        newcomer->attach(number, {}, ConnectionOptions{}, nullptr);
        takenAtReuse = eventsTaken();
    };
    for (const auto& socket : sockets)
        connect(socket.get(), &Connection::readReady, &context, onRead);

    QVERIFY(first->send("first") && second->send("second") && spare->send("newcomer"));
    for (const int number : numbers)
        QVERIFY(waitForEvents(number, POLLIN));
    QVERIFY(waitForEvents(spare->local(), POLLIN));

    QTRY_VERIFY_WITH_TIMEOUT(ended != nullptr, kWaitMs);
    if (ending == OtherEnding::NumberReused) {
        QTRY_COMPARE_WITH_TIMEOUT(received.value(newcomer.get()), "newcomer", kWaitMs);
        QVERIFY2(takenAtNewcomersRead > takenAtReuse,
                 "the new socket was handed the event of the one whose number it took");
    }
    runEventLoopRounds();
    QCOMPARE(received.value(ended), QByteArray());
    const QByteArray survivorSent = endedIndex == 0 ? "second" : "first";
    QCOMPARE(received.value(sockets[1 - endedIndex].get()), survivorSent);
}

void tst_SocketDispatch::pausedPeerHangsUp_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("reset") << true;
    QTest::newRow("orderly close") << false;
}

// A paused connection whose peer goes costs nothing until reading resumes (a reset would
// otherwise be reported again on every pass), and then ends as usual.
void tst_SocketDispatch::pausedPeerHangsUp() {
    QFETCH(bool, reset);
    const PairListener listener;
    const auto pair = listener.pair();
    QVERIFY(pair->valid());
    const int number = pair->local();
    const std::unique_ptr<Connection> socket = attached(*pair);
    socket->setReadingPaused(true);
    QByteArray received;
    QList<int> endErrors;
    QObject context;
    connect(socket.get(), &Connection::readReady, &context,
            [&received](Connection* s) { received += s->takeBlock(); });
    connect(socket.get(), &Connection::ended, &context,
            [&endErrors](Connection*, SocketErrorKind, int error) { endErrors.append(error); });
    if (!reset)
        QVERIFY(pair->send("last words"));
    pair->close(reset);
    QVERIFY(waitForEvents(number, reset ? POLLHUP : POLLRDHUP));

    const quint64 takenBefore = eventsTaken();
    runEventLoopRounds();
    QCOMPARE(eventsTaken(), takenBefore);
    QVERIFY(endErrors.isEmpty());

    socket->setReadingPaused(false);
    QTRY_COMPARE_WITH_TIMEOUT(endErrors.size(), 1, kWaitMs);
    QCOMPARE(endErrors[0], reset ? ECONNRESET : 0);
    QCOMPARE(received, reset ? QByteArray() : QByteArray("last words"));
}

// Thousands of devices send at once, a few of them more than one read takes. Each is served,
// with one read per wake-up at most, and the event loop runs other work before the last of them
// is read.
void tst_SocketDispatch::thousandsReadableAtOnce() {
    constexpr int kDevices = 5000;
    // Within the listener's queue, so no connect waits for a retransmission.
    constexpr int kBurst = 500;
    constexpr int kLargeEvery = 500;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t{2} * kDevices + 100)
        QSKIP("the descriptor limit does not allow both ends of every connection");
    Listener listener;
    listener.open();
    std::vector<std::unique_ptr<PlainDevice>> devices;
    std::vector<QByteArray> blocks;
    while (devices.size() < kDevices) {
        for (int i = 0; i < kBurst; ++i) {
            const auto number = static_cast<int>(devices.size());
            QByteArray block = QByteArrayLiteral("device ") + QByteArray::number(number);
            devices.push_back(std::make_unique<PlainDevice>());
            if (number % kLargeEvery == 0) {
                block += RandomBytes(Connection::kMaxBlock * 3, number);
                // Room for the whole block while nobody reads, so the send does not wait.
                devices.back()->setOption(SOL_SOCKET, SO_SNDBUF, 1024 * 1024);
            }
            blocks.push_back(block);
            QVERIFY(devices.back()->connectTo(listener.listeningPort()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(listener.connectionCount(),
                                  static_cast<qsizetype>(devices.size()), kWaitMs);
    }

    QHash<Connection*, QByteArray> received;
    // The wake-up of each read, told by the events taken until then.
    QHash<Connection*, QList<quint64>> readAt;
    std::optional<qsizetype> servedWhenOtherWorkRan;
    connect(&listener, &Listener::clientBlockArrived, this, [&](Connection* socket) {
        if (received.isEmpty())
            QMetaObject::invokeMethod(
                this, [&] { servedWhenOtherWorkRan = received.size(); }, Qt::QueuedConnection);
        received[socket] += socket->takeBlock();
        readAt[socket].append(eventsTaken());
    });
    for (std::size_t i = 0; i < devices.size(); ++i)
        QVERIFY(devices[i]->send(blocks[i]));

    const std::set<QByteArray> sent(blocks.begin(), blocks.end());
    QTRY_VERIFY_WITH_TIMEOUT(std::set<QByteArray>(received.begin(), received.end()) == sent,
                             kWaitMs);
    for (const QList<quint64>& wakeUps : std::as_const(readAt))
        QCOMPARE(std::set<quint64>(wakeUps.begin(), wakeUps.end()).size(),
                 static_cast<std::size_t>(wakeUps.size()));
    QTRY_VERIFY_WITH_TIMEOUT(servedWhenOtherWorkRan.has_value(), kWaitMs);
    QVERIFY2(*servedWhenOtherWorkRan < kDevices,
             qPrintable(QString::number(*servedWhenOtherWorkRan)));
}

SOCKET_SUITE_MAIN(tst_SocketDispatch)
#include "tst_socketdispatch.moc"
