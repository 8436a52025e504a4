#include "platform/EpollEventDispatcher.h"
#include "platform/SocketDispatcher.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 5000;

// A thread running the relay's event loop, as the relay's thread does.
class LoopThread final {
public:
    LoopThread() {
        m_thread.setEventDispatcher(new EpollEventDispatcher());
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~LoopThread() {
        m_thread.quit();
        m_thread.wait();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    LoopThread(LoopThread&&) = delete;
    LoopThread& operator=(LoopThread&&) = delete;

    // Runs the call on the loop's thread and waits for it.
    void run(const std::function<void()>& call) {
        QMetaObject::invokeMethod(&m_context, call, Qt::BlockingQueuedConnection);
    }
    // Queues the call on the loop's thread.
    void post(std::function<void()> call) {
        QMetaObject::invokeMethod(&m_context, std::move(call), Qt::QueuedConnection);
    }
    bool quitWithin(int ms) {
        m_thread.quit();
        return m_thread.wait(QDeadlineTimer(ms));
    }

private:
    QThread m_thread;
    QObject m_context;
};

// What the loop's thread notes, read from the test's thread.
class Notes final {
public:
    void add(const QString& note) {
        const std::lock_guard lock(m_mutex);
        m_notes.append(note);
    }
    QStringList all() const {
        const std::lock_guard lock(m_mutex);
        return m_notes;
    }
    bool waitFor(qsizetype count) const {
        return QTest::qWaitFor([&] { return all().size() >= count; }, kWaitMs);
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_notes;
};

// A connected pair of local stream sockets; the loop watches the first, the test writes to
// the second.
struct SocketPair {
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends); }
    ~SocketPair() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    SocketPair(SocketPair&&) = delete;
    SocketPair& operator=(SocketPair&&) = delete;

    int ends[2] = {-1, -1};
};

void readAll(int descriptor) {
    char bytes[256];
    while (::read(descriptor, bytes, sizeof bytes) > 0) {
    }
}

} // namespace

enum class Watcher { QtNotifier, SocketLayer };
Q_DECLARE_METATYPE(Watcher)

// The relay's event loop: its timers, the calls posted to it from other threads, Qt's own
// sockets and the socket layer's, and the order among them.
class tst_EventLoop : public QObject {
    Q_OBJECT

private slots:
    void timersFireInTheirOrderAndNeverAfterTheyStop();
    void callPostedBeforeBytesComesBeforeThem_data();
    void callPostedBeforeBytesComesBeforeThem();
    void qtSocketsExchangeOnTheLoop();
};

// Timers of different intervals fire by their times, not by when they were started; a
// repeating timer goes on until stopped; a timer stopped by another that fell due in the same
// pass does not fire; a timer that is not due tells its remaining time.
void tst_EventLoop::timersFireInTheirOrderAndNeverAfterTheyStop() {
    LoopThread loop;
    Notes notes;
    std::unique_ptr<QObject> owner;
    int remainingMs = -2;
    loop.run([&] {
        owner = std::make_unique<QObject>();
        for (const int ms : {30, 10, 20})
            QTimer::singleShot(ms, owner.get(), [&notes, ms] { notes.add(QString::number(ms)); });
        auto* repeating = new QTimer(owner.get());
        QObject::connect(repeating, &QTimer::timeout, repeating, [&notes, repeating] {
            notes.add(QStringLiteral("tick"));
            if (notes.all().count(QStringLiteral("tick")) == 3)
                repeating->stop();
        });
        repeating->start(1);
        auto* stopping = new QTimer(owner.get());
        auto* stopped = new QTimer(owner.get());
        for (QTimer* timer : {stopping, stopped})
            timer->setSingleShot(true);
        QObject::connect(stopping, &QTimer::timeout, stopped, [stopped] { stopped->stop(); });
        QObject::connect(stopped, &QTimer::timeout, stopped,
                         [&notes] { notes.add(QStringLiteral("stopped fired")); });
        stopping->start(5);
        stopped->start(5);
        auto* distant = new QTimer(owner.get());
        distant->start(10000);
        remainingMs = distant->remainingTime();
    });
    QVERIFY(notes.waitFor(6));
    QTest::qWait(50);
    loop.run([&] { owner.reset(); });
    QStringList fired = notes.all();
    QCOMPARE(fired.removeAll(QStringLiteral("tick")), 3);
    QCOMPARE(fired,
             QStringList({QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30")}));
    QVERIFY2(remainingMs > 9000 && remainingMs <= 10000, qPrintable(QString::number(remainingMs)));
    QVERIFY(loop.quitWithin(kWaitMs));
}

void tst_EventLoop::callPostedBeforeBytesComesBeforeThem_data() {
    QTest::addColumn<Watcher>("watcher");
    QTest::newRow("Qt socket notifier") << Watcher::QtNotifier;
    QTest::newRow("socket layer") << Watcher::SocketLayer;
}

// Another thread posts a call and then sends bytes; the loop makes the call before it hands
// the bytes on, also when both are there by the time its wait returns.
void tst_EventLoop::callPostedBeforeBytesComesBeforeThem() {
    QFETCH(Watcher, watcher);
    const SocketPair sockets;
    LoopThread loop;
    Notes notes;
    const int watched = sockets.ends[0];
    std::unique_ptr<QSocketNotifier> notifier;
    std::shared_ptr<SocketDispatcher> socketLayer;
    std::shared_ptr<SocketDispatcher::Registration> registration;
    const auto takeBytes = [&notes, watched] {
        readAll(watched);
        notes.add(QStringLiteral("bytes"));
    };
    loop.run([&] {
        if (watcher == Watcher::QtNotifier) {
            notifier = std::make_unique<QSocketNotifier>(watched, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                             takeBytes);
            return;
        }
        socketLayer = SocketDispatcher::ofThisThread();
        registration = socketLayer->add(watched, {.readable = takeBytes, .writable = {}});
        socketLayer->setInterest(*registration, true, false);
    });

    constexpr int kRounds = 200;
    QStringList expected;
    for (int round = 0; round < kRounds; ++round) {
        loop.post([&notes] { notes.add(QStringLiteral("call")); });
        QCOMPARE(::write(sockets.ends[1], "x", 1), 1);
        expected << QStringLiteral("call") << QStringLiteral("bytes");
        QVERIFY(notes.waitFor(expected.size()));
    }
    QCOMPARE(notes.all(), expected);
    loop.run([&] {
        notifier.reset();
        if (socketLayer)
            socketLayer->remove(*registration);
        registration.reset();
        socketLayer.reset();
    });
}

// Qt's own server and socket, which watch their descriptors through socket notifiers, accept,
// answer and close on the loop.
void tst_EventLoop::qtSocketsExchangeOnTheLoop() {
    LoopThread loop;
    std::unique_ptr<QTcpServer> server;
    quint16 port = 0;
    loop.run([&] {
        server = std::make_unique<QTcpServer>();
        server->listen(QHostAddress::LocalHost);
        port = server->serverPort();
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [&server] {
            QTcpSocket* accepted = server->nextPendingConnection();
            QObject::connect(accepted, &QTcpSocket::readyRead, accepted,
                             [accepted] { accepted->write(accepted->readAll().toUpper()); });
            QObject::connect(accepted, &QTcpSocket::disconnected, accepted, &QObject::deleteLater);
        });
    });
    QVERIFY(port != 0);

    for (const QByteArray& sent : {QByteArray("ping"), QByteArray("again")}) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(kWaitMs));
        client.write(sent);
        QByteArray answer;
        QVERIFY(QTest::qWaitFor(
            [&] {
                answer += client.readAll();
                return answer.size() >= sent.size();
            },
            kWaitMs));
        QCOMPARE(answer, sent.toUpper());
        client.disconnectFromHost();
    }
    loop.run([&] { server.reset(); });
    QVERIFY(loop.quitWithin(kWaitMs));
}

QTEST_GUILESS_MAIN(tst_EventLoop)
#include "tst_eventloop.moc"
