/*
 * Drives a listener and an upstream link over real loopback sockets and checks what they report,
 * in which order, and which bytes get through. For each test init() builds a listener, a peer
 * server, a link aimed at that server, and an event log on the listener and on the link. The logs
 * record every signal they are connected to as a word plus the state at delivery, so a test mostly
 * compares a history such as "connect accept disconnect" with the expected one. Tests act through
 * the Qt peers or the link, let the event loop run until the expected state appears, then check
 * histories, bytes and final state. Where nothing more may happen, an unrelated exchange is
 * completed first to give a late event time to show up.
 */
#include "LoopbackPeers.h"
#include "SocketSuiteMain.h"

#include "platform/Connection.h"
#include "platform/Listener.h"
#include "platform/SocketError.h"
#include "platform/UpstreamLink.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Upper limit for one wait, not a fixed delay: the waits return as soon as their condition holds,
// so the full time is spent only when a test is about to fail.
constexpr int kWaitMs = 5000;

const QString kLoopback = QStringLiteral("127.0.0.1");

// The resolver rejects a first label over 63 characters without sending a query.
QString unresolvableName() {
    return QString(64, QLatin1Char('x')) + QStringLiteral(".invalid");
}

// Address and port are compared as one string, so a failed check shows both. A peer with no
// address and port 0 becomes ":0", which the lookup failure tests expect.
QString textOf(const PeerText& peer) {
    return peer.address + QLatin1Char(':') + QString::number(peer.port);
}

QString loopbackPeer(quint16 port) {
    return textOf({kLoopback, port});
}

// Where the bytes first differ from the expected ones; -1 when they are the same.
qsizetype mismatchAt(const QByteArray& bytes, const QByteArray& expected) {
    // The form of std::mismatch with both ends stops at the end of the shorter range, so different
    // lengths are allowed here.
    const auto [at, _] =
        std::mismatch(bytes.begin(), bytes.end(), expected.begin(), expected.end());
    // Reaching the end of bytes is not enough, because expected may go on: "ab" against "abc"
    // stops at the end with sizes 2 and 3 and returns 2. "abd" against "abc" also returns 2, and
    // two empty arrays return -1.
    if (bytes.size() == expected.size() && at == bytes.end())
        return -1;
    return at - bytes.begin();
}

// The message of the Failure the call throws; empty when it throws none.
template <typename Call> QString failureOf(Call call) {
    // Only Failure and types derived from it are turned into text. Any other exception leaves this
    // function and reaches the test.
    try {
        call();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return {};
}

// Completes an exchange on a connection of its own. Bytes already handed to the system on
// loopback have by then had several rounds of the event loop to be noticed.
bool roundTripElsewhere() {
    // Server and client are locals, so this exchange adds nothing to the connection counts,
    // received bytes or logs that the calling test checks. A false result means that the exchange
    // itself did not complete.
    ServerStandIn server;
    if (!server.listen())
        return false;
    DeviceClient client(server.port());
    if (!client.waitConnected())
        return false;
    client.send(QByteArrayLiteral("ping"));
    return QTest::qWaitFor([&server] { return server.received() == "ping"; }, kWaitMs);
}

// Qt resolves one name at a time: a lookup started now ends after an earlier one of the same
// name, whether or not its asker still waits for it.
bool lookupOfSameNameEnds(const QString& name) {
    // If the wait runs out, the context dies on return and Qt no longer delivers the result, so
    // the lambda cannot write to the dead local flag.
    QObject context;
    bool ended = false;
    QHostInfo::lookupHost(name, &context, [&ended](const QHostInfo&) { ended = true; });
    return QTest::qWaitFor([&ended] { return ended; }, kWaitMs);
}

// One event with the state of the moment it was delivered.
struct Seen {
    QString what{};
    Connection* socket = nullptr;
    PeerText peer{};
    SocketErrorKind kind = SocketErrorKind::General;
    int code = 0;
    // Listener events: the socket was in connections(). Link events: the link was isActive().
    bool listedOrActive = false;
    bool connecting = false;
    QString message{};
};

// The events of a listener or a link, in order. Read events take the data at once, as an
// owner must; error events are dealt with (code set to 0) unless told otherwise.
class EventLog : public QObject {
public:
    QList<Seen> seen;
    // Keyed by connection, so blocks from several devices are joined separately and in the order
    // they were read.
    QHash<Connection*, QByteArray> received;
    // Size of the biggest single block taken so far, over all connections of this log.
    qsizetype largestRead = 0;
    // Read when an error is delivered, so a test has to change it before it provokes the error.
    bool dealsWithErrors = true;

    QString history() const {
        QStringList names;
        for (const Seen& event : seen)
            names.append(event.what);
        return names.join(QLatin1Char(' '));
    }

    qsizetype count(const QString& what) const {
        return std::count_if(seen.begin(), seen.end(),
                             [&what](const Seen& event) { return event.what == what; });
    }

    // The pointer leads into the seen list and is null when there is no such event. Another
    // recorded event may move the list's storage, so use it before the event loop runs again.
    const Seen* first(const QString& what) const {
        const auto found = std::find_if(seen.begin(), seen.end(),
                                        [&what](const Seen& event) { return event.what == what; });
        return found == seen.end() ? nullptr : &*found;
    }

protected:
    void note(Seen event) { seen.append(std::move(event)); }

    void read(Connection* socket) {
        // One block is taken per read event. A payload larger than one block therefore has to
        // arrive as several events, and their blocks are joined here.
        const QByteArray block = socket->takeBlock();
        largestRead = std::max(largestRead, block.size());
        received[socket] += block;
    }
};

class ListenerLog final : public EventLog {
public:
    // Passing this as the context of each connection ends it together with the log, so no handler
    // runs on a destroyed one.
    explicit ListenerLog(Listener& listener) : m_listener(listener) {
        connect(&listener, &Listener::clientConnected, this,
                [this](Connection* socket) { noteOf(QStringLiteral("connect"), socket); });
        connect(&listener, &Listener::clientAccepted, this,
                [this](Connection* socket) { noteOf(QStringLiteral("accept"), socket); });
        connect(&listener, &Listener::clientBlockArrived, this, [this](Connection* socket) {
            // The event is recorded before the data is taken, so it holds the state at delivery
            // rather than the state after the read.
            noteOf(QStringLiteral("read"), socket);
            read(socket);
        });
        connect(&listener, &Listener::clientError, this,
                [this](Connection* socket, SocketErrorKind kind, int& code) {
                    // The code is passed by reference, so the sender can see the handler's answer
                    // once the signal returns. It is recorded first, because setting it to 0 would
                    // otherwise lose the value. Left nonzero, the error is expected to be followed
                    // by a "failure" event.
                    noteOf(QStringLiteral("error"), socket, kind, code);
                    if (dealsWithErrors)
                        code = 0;
                });
        connect(&listener, &Listener::clientDisconnected, this,
                [this](Connection* socket) { noteOf(QStringLiteral("disconnect"), socket); });
        connect(&listener, &Listener::failed, this, [this](const QString& message) {
            // A failure signal carries only text, so socket stays null and the peer stays empty in
            // this entry.
            note({.what = QStringLiteral("failure"), .message = message});
        });
    }

private:
    void noteOf(const QString& what, Connection* socket,
                SocketErrorKind kind = SocketErrorKind::General, int code = 0) {
        note({.what = what,
              .socket = socket,
              .peer = socket->peer(),
              .kind = kind,
              .code = code,
              .listedOrActive = m_listener.connections().contains(socket)});
    }

    Listener& m_listener;
};

class LinkLog final : public EventLog {
public:
    // Works like the listener's log, but the link has one connection at a time to report on, so
    // the link's own state is recorded in place of membership in a list.
    explicit LinkLog(UpstreamLink& link) : m_link(link) {
        connect(&link, &UpstreamLink::connected, this,
                [this](Connection* socket) { noteOf(QStringLiteral("connect"), socket); });
        connect(&link, &UpstreamLink::blockArrived, this, [this](Connection* socket) {
            noteOf(QStringLiteral("read"), socket);
            read(socket);
        });
        connect(&link, &UpstreamLink::errorOccurred, this,
                [this](Connection* socket, SocketErrorKind kind, int& code) {
                    noteOf(QStringLiteral("error"), socket, kind, code);
                    if (dealsWithErrors)
                        code = 0;
                });
        connect(&link, &UpstreamLink::disconnected, this,
                [this](Connection* socket) { noteOf(QStringLiteral("disconnect"), socket); });
        connect(&link, &UpstreamLink::failed, this, [this](const QString& message) {
            note({.what = QStringLiteral("failure"), .message = message});
        });
    }

private:
    void noteOf(const QString& what, Connection* socket,
                SocketErrorKind kind = SocketErrorKind::General, int code = 0) {
        note({.what = what,
              .socket = socket,
              .peer = socket->peer(),
              .kind = kind,
              .code = code,
              .listedOrActive = m_link.isActive(),
              .connecting = m_link.isConnecting()});
    }

    UpstreamLink& m_link;
};

} // namespace

// The socket layer against Qt peers on loopback: the listener with its device connections,
// sending with back-pressure, and the upstream link.
class tst_SocketLayer : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these two around each test function and each data row, so every row starts with
    // new objects and empty logs.
    void init();
    void cleanup();

    void listenerOpensAndCloses();
    void secondListenerOnSamePortFails();
    void newDeviceIsAnnouncedBeforeItsData();
    void deviceBytesArriveInOrder_data();
    void deviceBytesArriveInOrder();
    void deviceClosesOrderly();
    void deviceResets_data();
    void deviceResets();
    void closeDropsDevicesWithoutEvents();
    void manyDevicesComeAndGo();

    void stalledDeviceGetsEveryByte();
    void stalledServerGetsEveryByte();
    void pausedReadingKeepsBytesWaiting_data();
    void pausedReadingKeepsBytesWaiting();
    void sendToResetDeviceEndsConnection();

    void linkConnectsAndCloses();
    void linkSettersRefusedWhileActive();
    void refusedConnect();
    void emptyTarget_data();
    void emptyTarget();
    void unresolvableHost();
    void localhostConnects();
    void invalidNumericAddress_data();
    void invalidNumericAddress();
    void reaimDropsEarlierAttempt_data();
    void reaimDropsEarlierAttempt();
    void failedAttemptDropsHeldBytes_data();
    void failedAttemptDropsHeldBytes();
    void closeDuringAttempt();
    void heldBytesGoFirst();
    void heldBytesNeedAnAttempt_data();
    void heldBytesNeedAnAttempt();
    void serverEndsLink_data();
    void serverEndsLink();

private:
    quint16 openListener();
    Connection* acceptedSocket(DeviceClient& device);
    bool connectLink();
    void aimFirstAttempt();
    void sendThroughStalledPeer(Connection& sender, QSignalSpy& ownerBacklog,
                                const std::function<void()>& resumePeer,
                                const std::function<QByteArray()>& peerReceived);
    static void addFirstAttemptRows();

    std::unique_ptr<Listener> m_listener;
    std::unique_ptr<ListenerLog> m_listenerLog;
    std::unique_ptr<ServerStandIn> m_server;
    std::unique_ptr<UpstreamLink> m_link;
    std::unique_ptr<LinkLog> m_linkLog;
};

void tst_SocketLayer::init() {
    m_listener = std::make_unique<Listener>();
    m_listenerLog = std::make_unique<ListenerLog>(*m_listener);
    m_server = std::make_unique<ServerStandIn>();
    // The server listens before the link is set up, because the link needs the port that the
    // server was given.
    QVERIFY(m_server->listen());
    m_link = std::make_unique<UpstreamLink>();
    // The default target works. Tests of failing attempts replace the address, host or port before
    // they call open().
    m_link->setAddress(kLoopback);
    m_link->setPort(m_server->port());
    m_linkLog = std::make_unique<LinkLog>(*m_link);
}

void tst_SocketLayer::cleanup() {
    // The link goes before its server and its log, and the listener before its log. Whatever they
    // emit while being torn down still reaches a live log. The logs keep references to objects
    // already gone by then, but only their signal handlers use them.
    m_link.reset();
    m_linkLog.reset();
    m_server.reset();
    m_listener.reset();
    m_listenerLog.reset();
    // Connections released with deleteLater() are deleted now instead of during the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The listener's port is left at 0 unless a test sets it, so the system picks a free one. The
// result is the port actually in use, which port() does not show.
quint16 tst_SocketLayer::openListener() {
    m_listener->open();
    return m_listener->listeningPort();
}

// The listener's connection of the device once both ends have it; nullptr when it does not come.
Connection* tst_SocketLayer::acceptedSocket(DeviceClient& device) {
    if (!device.waitConnected())
        return nullptr;
    Connection* accepted = nullptr;
    // A device is recognised by its local port, which the listener sees as the port of the peer.
    // This finds the right connection even when others are already open.
    const bool found = QTest::qWaitFor(
        [&] {
            for (Connection* socket : m_listener->connections())
                if (socket->peer().port == device.localPort())
                    accepted = socket;
            return accepted != nullptr;
        },
        kWaitMs);
    return found ? accepted : nullptr;
}

// The link can become active before the server's side has picked up the connection, so both are
// awaited. The count must be exactly 1: call this only while the server has had no other
// connection.
bool tst_SocketLayer::connectLink() {
    m_link->open();
    return QTest::qWaitFor(
        [this] { return m_link->isActive() && m_server->connectionCount() == 1; }, kWaitMs);
}

void tst_SocketLayer::listenerOpensAndCloses() {
    const quint16 port = openListener();
    QVERIFY(m_listener->isActive());
    QVERIFY(port != 0);
    // The setter is refused for an active listener even when the value is the port it already
    // listens on.
    QCOMPARE(failureOf([&] { m_listener->setPort(port); }),
             QStringLiteral("Can't change value while socket is active"));
    // port() is the configured value and stays 0, while listeningPort() gave the port chosen by
    // the system.
    QCOMPARE(m_listener->port(), 0);
    DeviceClient device(port);
    QVERIFY(acceptedSocket(device));

    m_listener->close();
    QVERIFY(!m_listener->isActive());
    QCOMPARE(m_listener->listeningPort(), 0);
    m_listener->setPort(port);
    QCOMPARE(m_listener->port(), port);
    // A refused connection shows that close() gave up the port itself and not only the state flag.
    DeviceClient refused(port);
    QTRY_COMPARE_WITH_TIMEOUT(refused.socket().error(), QAbstractSocket::ConnectionRefusedError,
                              kWaitMs);
}

void tst_SocketLayer::secondListenerOnSamePortFails() {
    const quint16 port = openListener();
    Listener second;
    second.setPort(port);
    QString message;
    int code = 0;
    // failureOf() would return only the message, and this test also needs the code. If open() does
    // not throw, the message stays empty and the pattern below does not match.
    try {
        second.open();
    } catch (const SocketError& error) {
        message = error.message();
        code = error.code();
    }
    // The system's own text is matched by ".+", because it depends on the language of the system.
    // The number in parentheses is captured and has to equal the exception's code.
    const QRegularExpression form(
        QStringLiteral(R"(^Windows socket error: .+ \((\d+)\), on API 'bind'$)"));
    const QRegularExpressionMatch match = form.match(message);
    QVERIFY2(match.hasMatch(), qPrintable(message));
    QCOMPARE(match.captured(1).toInt(), code);
    QVERIFY(code != 0);
    QVERIFY(!second.isActive());
    QVERIFY(m_listener->isActive());
}

void tst_SocketLayer::newDeviceIsAnnouncedBeforeItsData() {
    DeviceClient device(openListener());
    Connection* socket = acceptedSocket(device);
    QVERIFY(socket);
    device.send(QByteArrayLiteral("hello"));
    QTRY_COMPARE_WITH_TIMEOUT(m_listenerLog->received.value(socket), "hello", kWaitMs);

    const ListenerLog& log = *m_listenerLog;
    // Only the start is fixed, because the five bytes may come in more than one read.
    QVERIFY2(log.history().startsWith(QStringLiteral("connect accept read")),
             qPrintable(log.history()));
    QCOMPARE(log.count(QStringLiteral("connect")), 1);
    QCOMPARE(log.count(QStringLiteral("accept")), 1);
    // The loop covers the first event too, so the connection has to be in connections() already
    // when "connect" is delivered.
    for (const Seen& event : log.seen) {
        QCOMPARE(event.socket, socket);
        QVERIFY(event.listedOrActive);
    }
    QCOMPARE(m_listener->connections(), QList<Connection*>{socket});
    QCOMPARE(textOf(socket->peer()), loopbackPeer(device.localPort()));
}

void tst_SocketLayer::deviceBytesArriveInOrder_data() {
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("one small block") << 1 << 5;
    QTest::newRow("many small blocks") << 2000 << 97;
    // Three blocks of one and a half times the limit make 4.5 limits of data, so at least five
    // reads are needed when none may exceed the limit.
    QTest::newRow("blocks larger than one read")
        << 3 << static_cast<int>(Connection::kMaxBlock * 3 / 2);
}

void tst_SocketLayer::deviceBytesArriveInOrder() {
    QFETCH(int, blocks);
    QFETCH(int, blockSize);
    DeviceClient device(openListener());
    Connection* socket = acceptedSocket(device);
    QVERIFY(socket);
    // One random payload is cut into blocks, so a lost, repeated or swapped block shows up as a
    // difference in the joined result.
    const QByteArray payload = RandomBytes(qsizetype{blocks} * blockSize);
    for (qsizetype offset = 0; offset < payload.size(); offset += blockSize)
        device.send(payload.mid(offset, blockSize));

    // The wait compares sizes only. The contents are compared once afterwards, and a failure then
    // gives the offset of the first wrong byte instead of a dump.
    QTRY_COMPARE_WITH_TIMEOUT(m_listenerLog->received.value(socket).size(), payload.size(),
                              kWaitMs);
    QCOMPARE(mismatchAt(m_listenerLog->received.value(socket), payload), -1);
    QVERIFY(m_listenerLog->largestRead <= Connection::kMaxBlock);
}

void tst_SocketLayer::deviceClosesOrderly() {
    DeviceClient device(openListener());
    Connection* socket = acceptedSocket(device);
    QVERIFY(socket);
    // The guarded pointer shows when the connection object is deleted. The plain pointer is used
    // after the disconnect only for comparison.
    const QPointer<Connection> watched(socket);
    // Taken before the close, while the device's socket still has its local port.
    const QString devicePeer = loopbackPeer(device.localPort());
    device.socket().disconnectFromHost();

    QTRY_COMPARE_WITH_TIMEOUT(m_listenerLog->count(QStringLiteral("disconnect")), 1, kWaitMs);
    QCOMPARE(m_listenerLog->history(), QStringLiteral("connect accept disconnect"));
    const Seen& disconnect = m_listenerLog->seen.last();
    QCOMPARE(disconnect.socket, socket);
    QCOMPARE(textOf(disconnect.peer), devicePeer);
    // The connection is still listed while its disconnect event is delivered and has left the list
    // once the event is over, so the next check finds a count of 0.
    QVERIFY(disconnect.listedOrActive);
    QCOMPARE(m_listener->connectionCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), kWaitMs);
}

// The two rows differ only in whether the handler sets the code to 0. An unhandled error adds
// "failure" between "error" and "disconnect"; the connection ends in both cases.
void tst_SocketLayer::deviceResets_data() {
    QTest::addColumn<bool>("dealtWith");
    QTest::addColumn<QString>("history");
    QTest::newRow("error dealt with") << true << QStringLiteral("connect accept error disconnect");
    QTest::newRow("error left unhandled")
        << false << QStringLiteral("connect accept error failure disconnect");
}

void tst_SocketLayer::deviceResets() {
    QFETCH(bool, dealtWith);
    QFETCH(QString, history);
    m_listenerLog->dealsWithErrors = dealtWith;
    DeviceClient device(openListener());
    Connection* socket = acceptedSocket(device);
    QVERIFY(socket);
    const QString devicePeer = loopbackPeer(device.localPort());
    device.reset();

    QTRY_COMPARE_WITH_TIMEOUT(m_listenerLog->count(QStringLiteral("disconnect")), 1, kWaitMs);
    QCOMPARE(m_listenerLog->history(), history);
    // Dereferencing is fine here, since both expected histories contain "error" and a different
    // history has already ended the test.
    const Seen& error = *m_listenerLog->first(QStringLiteral("error"));
    QCOMPARE(error.socket, socket);
    // A reset may be noticed either as the end of the connection or by a failing receive, so both
    // kinds are accepted. The code has to be the same in either case.
    QVERIFY2(error.kind == SocketErrorKind::Disconnect || error.kind == SocketErrorKind::Receive,
             qPrintable(QString::number(static_cast<int>(error.kind))));
    QCOMPARE(error.code, SocketErrorCode::ConnectionReset);
    // When the error was dealt with there is no failure event, first() returns null and the
    // message is not checked.
    if (const Seen* failure = m_listenerLog->first(QStringLiteral("failure")))
        QVERIFY2(failure->message.startsWith(QStringLiteral("Windows socket error: ")) &&
                     failure->message.endsWith(QStringLiteral("(10054), on API 'recv'")),
                 qPrintable(failure->message));
    QCOMPARE(textOf(m_listenerLog->seen.last().peer), devicePeer);
    QCOMPARE(m_listener->connectionCount(), 0);
}

void tst_SocketLayer::closeDropsDevicesWithoutEvents() {
    const quint16 port = openListener();
    std::vector<std::unique_ptr<DeviceClient>> devices;
    QList<QPointer<Connection>> sockets;
    for (int i = 0; i < 3; ++i) {
        devices.push_back(std::make_unique<DeviceClient>(port));
        Connection* socket = acceptedSocket(*devices.back());
        QVERIFY(socket);
        // Each device is awaited before the next one is made, so the newest connection has to be
        // the last in the list.
        QCOMPARE(m_listener->connections().last(), socket);
        sockets.append(socket);
    }
    // Snapshot before closing. It has to be unchanged at the end: closing the listener ends its
    // connections without a disconnect event, unlike UpstreamLink::close().
    const QString history = m_listenerLog->history();

    m_listener->close();
    QVERIFY(m_listener->connections().isEmpty());
    for (const auto& device : devices)
        QTRY_COMPARE_WITH_TIMEOUT(device->socket().state(), QAbstractSocket::UnconnectedState,
                                  kWaitMs);
    for (const QPointer<Connection>& socket : sockets)
        QTRY_VERIFY_WITH_TIMEOUT(socket.isNull(), kWaitMs);
    QCOMPARE(m_listenerLog->history(), history);
}

void tst_SocketLayer::manyDevicesComeAndGo() {
    constexpr int kDevices = 100;
    const quint16 port = openListener();
    // They come in bursts the size of the listen backlog: a larger burst overflows the system's
    // queue, and the devices left out only retry after seconds.
    constexpr int kBurst = 5;
    std::vector<std::unique_ptr<DeviceClient>> devices;
    while (devices.size() < kDevices) {
        for (int i = 0; i < kBurst; ++i)
            devices.push_back(std::make_unique<DeviceClient>(port));
        // Each burst has to be accepted in full before the next one starts, so no more than five
        // devices wait at a time. A hundred devices make 20 bursts.
        QTRY_COMPARE_WITH_TIMEOUT(m_listener->connectionCount(),
                                  static_cast<qsizetype>(devices.size()), kWaitMs);
    }
    // Guarded copies are taken now, because the listener's own list is empty by the time deletion
    // is checked.
    QList<QPointer<Connection>> sockets;
    for (Connection* socket : m_listener->connections())
        sockets.append(socket);

    // Half of them leave with a reset, the others with an orderly close.
    for (int i = 0; i < kDevices; ++i) {
        if (i % 2 == 0)
            devices[i]->reset();
        else
            devices[i]->socket().disconnectFromHost();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_listenerLog->count(QStringLiteral("disconnect")), kDevices,
                              kWaitMs);
    QCOMPARE(m_listener->connectionCount(), 0);
    QCOMPARE(m_listenerLog->count(QStringLiteral("connect")), kDevices);
    QCOMPARE(m_listenerLog->count(QStringLiteral("accept")), kDevices);
    // Only the resets, those with an even index, count as errors: 50 of the 100. An orderly close
    // brings a disconnect alone.
    QCOMPARE(m_listenerLog->count(QStringLiteral("error")), kDevices / 2);
    for (const QPointer<Connection>& socket : sockets)
        QTRY_VERIFY_WITH_TIMEOUT(socket.isNull(), kWaitMs);
}

// Sends several MiB to a peer that does not read, then lets it read: nothing may be lost, and
// the backlog is reported on the way up and on the way down.
void tst_SocketLayer::sendThroughStalledPeer(Connection& sender, QSignalSpy& ownerBacklog,
                                             const std::function<void()>& resumePeer,
                                             const std::function<QByteArray()>& peerReceived) {
    // 16 MiB in blocks of 64 KiB makes 256 sends. They run without the event loop in between, so
    // the data that the system does not accept piles up in the sender's queue.
    constexpr qsizetype kTotal = qsizetype{16} * 1024 * 1024;
    constexpr qsizetype kBlock = qsizetype{64} * 1024;
    // The handler below captures locals by reference. The connection ends with this context when
    // the function returns, so later backlog changes cannot reach them.
    QObject context;
    QList<std::pair<bool, qint64>> changes;
    connect(&sender, &Connection::backlogChanged, &context,
            [&](Connection* socket, bool backlogged) {
                QCOMPARE(socket, &sender);
                // The queue size is read inside the signal, because it moves on at once and the
                // limits can be checked only against the value at that moment.
                changes.append({backlogged, sender.queuedBytes()});
            });

    const QByteArray payload = RandomBytes(kTotal);
    for (qsizetype offset = 0; offset < kTotal; offset += kBlock)
        sender.sendBlock(payload.mid(offset, kBlock));
    // The queue stays while the peer does not read, with the event loop running.
    QVERIFY(roundTripElsewhere());
    QVERIFY(sender.isBacklogged());
    // One change for 256 blocks: the signal marks the crossing of the upper limit and is not
    // repeated for every further block.
    QCOMPARE(changes.size(), 1);
    QVERIFY(changes[0].first);
    QVERIFY(changes[0].second > Connection::kBacklogHigh);
    // The owner, listener or link, has to pass on the same change exactly once. The flag is the
    // first argument of its signal.
    QCOMPARE(ownerBacklog.size(), 1);
    QCOMPARE(ownerBacklog[0][0].toBool(), true);

    resumePeer();
    QTRY_COMPARE_WITH_TIMEOUT(peerReceived().size(), kTotal, kWaitMs);
    QCOMPARE(mismatchAt(peerReceived(), payload), -1);
    QCOMPARE(sender.queuedBytes(), 0);
    QVERIFY(!sender.isBacklogged());
    QCOMPARE(changes.size(), 2);
    QVERIFY(!changes[1].first);
    // The way down is reported only below the lower limit, not as soon as the queue falls under
    // the upper one. A queue moving between the two limits therefore causes no signals.
    QVERIFY(changes[1].second < Connection::kBacklogLow);
    QCOMPARE(ownerBacklog.size(), 2);
    QCOMPARE(ownerBacklog[1][0].toBool(), false);
}

void tst_SocketLayer::stalledDeviceGetsEveryByte() {
    DeviceClient device(openListener());
    Connection* socket = acceptedSocket(device);
    QVERIFY(socket);
    // Reading has to stop before the first block is sent, or the queue might never grow.
    device.stopReading();
    QSignalSpy backlog(m_listener.get(), &Listener::backlogChanged);
    // A failed check inside the helper returns only from the helper, so this call stays the last
    // statement of the test.
    sendThroughStalledPeer(
        *socket, backlog, [&device] { device.resumeReading(); },
        [&device] { return device.received; });
}

void tst_SocketLayer::stalledServerGetsEveryByte() {
    // Set before the link connects, so the server's side of the connection does not read from its
    // start.
    m_server->setReading(false);
    QVERIFY(connectLink());
    QSignalSpy backlog(m_link.get(), &UpstreamLink::backlogChanged);
    sendThroughStalledPeer(
        *m_link->connection(), backlog, [this] { m_server->setReading(true); },
        [this] { return m_server->received(0); });
}

// A pause has to hold both for connections that already exist and for those accepted while it is
// on.
void tst_SocketLayer::pausedReadingKeepsBytesWaiting_data() {
    QTest::addColumn<bool>("pauseBeforeConnect");
    QTest::newRow("connection made while paused") << true;
    QTest::newRow("connection paused") << false;
}

void tst_SocketLayer::pausedReadingKeepsBytesWaiting() {
    QFETCH(bool, pauseBeforeConnect);
    const quint16 port = openListener();
    if (pauseBeforeConnect)
        m_listener->setReadingPaused(true);
    DeviceClient device(port);
    Connection* socket = acceptedSocket(device);
    QVERIFY(socket);
    if (!pauseBeforeConnect)
        m_listener->setReadingPaused(true);

    const QByteArray payload = RandomBytes(qsizetype{256} * 1024);
    device.send(payload);
    // Once the device has nothing left to write, the bytes are with the system. Without this wait,
    // zero read events could just mean that nothing had been sent yet.
    QTRY_COMPARE_WITH_TIMEOUT(device.socket().bytesToWrite(), 0, kWaitMs);
    QVERIFY(roundTripElsewhere());
    QCOMPARE(m_listenerLog->count(QStringLiteral("read")), 0);

    // The device sends nothing more, so resuming has to deliver the waiting bytes by itself,
    // without a new arrival to trigger the read.
    m_listener->setReadingPaused(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_listenerLog->received.value(socket).size(), payload.size(),
                              kWaitMs);
    QCOMPARE(mismatchAt(m_listenerLog->received.value(socket), payload), -1);
}

void tst_SocketLayer::sendToResetDeviceEndsConnection() {
    DeviceClient device(openListener());
    Connection* socket = acceptedSocket(device);
    QVERIFY(socket);
    device.reset();
    // The event loop does not run here, so only the send can notice the reset once it arrives.
    const QDeadlineTimer deadline(kWaitMs);
    // The list is checked before every send, because a send can end the connection and the pointer
    // must not be used after that. The deadline keeps the loop from running forever if the reset
    // is never noticed.
    while (m_listener->connections().contains(socket) && !deadline.hasExpired()) {
        socket->sendBlock(QByteArrayLiteral("x"));
        QThread::msleep(1);
    }

    // Checked without any wait: the events have to be delivered from within sendBlock(), since no
    // event loop has run since the reset.
    QCOMPARE(m_listenerLog->history(), QStringLiteral("connect accept error disconnect"));
    const Seen& error = *m_listenerLog->first(QStringLiteral("error"));
    QCOMPARE(error.socket, socket);
    QCOMPARE(error.kind, SocketErrorKind::Send);
    QCOMPARE(error.code, SocketErrorCode::ConnectionReset);
    QCOMPARE(m_listener->connectionCount(), 0);
}

void tst_SocketLayer::linkConnectsAndCloses() {
    const QString server = loopbackPeer(m_server->port());
    m_link->open();
    // open() returns before the outcome is known: the link is connecting but not active, and no
    // event has been sent.
    QVERIFY(!m_link->isActive());
    QVERIFY(m_link->isConnecting());
    QVERIFY(m_linkLog->seen.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(m_linkLog->history(), QStringLiteral("connect"), kWaitMs);
    const Seen& connect = m_linkLog->seen[0];
    QCOMPARE(connect.socket, m_link->connection());
    QVERIFY(connect.listedOrActive);
    QVERIFY(!connect.connecting);
    QCOMPARE(textOf(connect.peer), server);

    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 1, kWaitMs);
    m_server->connection(0)->write("down");
    QTRY_COMPARE_WITH_TIMEOUT(m_linkLog->received.value(m_link->connection()), "down", kWaitMs);
    m_link->connection()->sendBlock(QByteArrayLiteral("up"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received(0), "up", kWaitMs);

    m_link->close();
    // Checked right after close(), so the disconnect event has to arrive during that call. Only
    // the end is compared, because the number of read events before it may vary.
    QVERIFY(m_linkLog->history().endsWith(QStringLiteral("read disconnect")));
    const Seen& disconnect = m_linkLog->seen.last();
    // Unlike a listener's connection, which is still listed at this point, the link already counts
    // as inactive. The event's peer still names the server.
    QVERIFY(!disconnect.listedOrActive);
    QCOMPARE(textOf(disconnect.peer), server);
    QVERIFY(!m_link->isActive());
    QVERIFY(!m_link->isConnecting());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connection(0)->state(), QAbstractSocket::UnconnectedState,
                              kWaitMs);
}

void tst_SocketLayer::linkSettersRefusedWhileActive() {
    QVERIFY(connectLink());
    const QString refused = QStringLiteral("Can't change value while socket is active");
    QCOMPARE(failureOf([this] { m_link->setPort(m_server->port() + 1); }), refused);
    // The address is the one already set and is refused all the same: the state of the link
    // decides, not the value.
    QCOMPARE(failureOf([this] { m_link->setAddress(kLoopback); }), refused);
    QCOMPARE(failureOf([this] { m_link->setHost(QStringLiteral("localhost")); }), refused);
    QCOMPARE(m_link->port(), m_server->port());

    m_link->close();
    m_link->setPort(m_server->port() + 1);
    QCOMPARE(m_link->port(), m_server->port() + 1);
}

void tst_SocketLayer::refusedConnect() {
    m_link->setPort(FreeLoopbackPort());
    m_link->open();
    // A refused connect gives an error without a disconnect, as there was no connection to end.
    // Failed lookups differ and report both.
    QTRY_COMPARE_WITH_TIMEOUT(m_linkLog->history(), QStringLiteral("error"), kWaitMs);
    QCOMPARE(m_linkLog->seen[0].kind, SocketErrorKind::Connect);
    QCOMPARE(m_linkLog->seen[0].code, SocketErrorCode::ConnectionRefused);
    QVERIFY(!m_link->isActive());
    QVERIFY(!m_link->isConnecting());
    // Gives a late disconnect time to arrive before the history is compared again.
    QVERIFY(roundTripElsewhere());
    QCOMPARE(m_linkLog->history(), QStringLiteral("error"));
}

void tst_SocketLayer::emptyTarget_data() {
    QTest::addColumn<bool>("asHost");
    QTest::newRow("empty address") << false;
    QTest::newRow("empty host") << true;
}

void tst_SocketLayer::emptyTarget() {
    QFETCH(bool, asHost);
    if (asHost)
        m_link->setHost(QString());
    else
        m_link->setAddress(QString());
    m_link->open();

    // There is no wait here: an empty target has to be reported before open() returns.
    QCOMPARE(m_linkLog->history(), QStringLiteral("error disconnect"));
    QCOMPARE(m_linkLog->seen[0].kind, SocketErrorKind::Lookup);
    QCOMPARE(m_linkLog->seen[0].code, SocketErrorCode::EmptyTarget);
    for (const Seen& event : m_linkLog->seen)
        QCOMPARE(textOf(event.peer), QStringLiteral(":0"));
    QVERIFY(!m_link->isActive());
    QVERIFY(!m_link->isConnecting());
}

void tst_SocketLayer::unresolvableHost() {
    m_link->setHost(unresolvableName());
    m_link->open();
    QVERIFY(m_link->isConnecting());
    QTRY_COMPARE_WITH_TIMEOUT(m_linkLog->history(), QStringLiteral("error disconnect"), kWaitMs);
    const Seen& error = m_linkLog->seen[0];
    QCOMPARE(error.kind, SocketErrorKind::Lookup);
    // Which of the two codes comes back is up to the resolver, so the test accepts both.
    QVERIFY2(error.code == SocketErrorCode::HostNotFound || error.code == SocketErrorCode::TryAgain,
             qPrintable(QString::number(error.code)));
    for (const Seen& event : m_linkLog->seen)
        QCOMPARE(textOf(event.peer), QStringLiteral(":0"));
    QVERIFY(!m_link->isActive());
    QVERIFY(!m_link->isConnecting());
}

void tst_SocketLayer::localhostConnects() {
    m_link->setHost(QStringLiteral("localhost"));
    m_link->open();
    QTRY_COMPARE_WITH_TIMEOUT(m_linkLog->history(), QStringLiteral("connect"), kWaitMs);
    // The name could also stand for the IPv6 loopback address, but the link has to reach the
    // server at 127.0.0.1.
    QCOMPARE(textOf(m_linkLog->seen[0].peer), loopbackPeer(m_server->port()));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 1, kWaitMs);
}

void tst_SocketLayer::invalidNumericAddress_data() {
    // Malformed addresses fail as a Connect error and not as a Lookup error, and no disconnect
    // follows. The last row shows that a port inside the address text is not split off.
    QTest::addColumn<QString>("address");
    QTest::newRow("empty part") << QStringLiteral("1..2");
    QTest::newRow("part too large") << QStringLiteral("999.1.1.1");
    QTest::newRow("five parts") << QStringLiteral("1.2.3.4.5");
    QTest::newRow("with port") << QStringLiteral("127.0.0.1:80");
}

void tst_SocketLayer::invalidNumericAddress() {
    QFETCH(QString, address);
    m_link->setAddress(address);
    m_link->open();
    QTRY_COMPARE_WITH_TIMEOUT(m_linkLog->history(), QStringLiteral("error"), kWaitMs);
    QCOMPARE(m_linkLog->seen[0].kind, SocketErrorKind::Connect);
    QCOMPARE(m_linkLog->seen[0].code, SocketErrorCode::AddressNotAvailable);
    QVERIFY(!m_link->isActive());
    QVERIFY(!m_link->isConnecting());
    QVERIFY(roundTripElsewhere());
    QCOMPARE(m_linkLog->history(), QStringLiteral("error"));
}

// First attempts that would fail, each in its own way and at its own time.
void tst_SocketLayer::addFirstAttemptRows() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("isHost");
    QTest::addColumn<bool>("refused");
    QTest::newRow("host lookup") << unresolvableName() << true << false;
    QTest::newRow("invalid address") << QStringLiteral("1..2") << false << false;
    QTest::newRow("refused connect") << kLoopback << false << true;
}

// Aims the link at the row's first target and holds a block for that attempt.
void tst_SocketLayer::aimFirstAttempt() {
    QFETCH(QString, target);
    QFETCH(bool, isHost);
    QFETCH(bool, refused);
    if (refused)
        m_link->setPort(FreeLoopbackPort());
    if (isHost)
        m_link->setHost(target);
    else
        m_link->setAddress(target);
    // The order matters: sendWhenConnected() keeps a block only while an attempt is running, so
    // open() has to come first.
    m_link->open();
    m_link->sendWhenConnected(QByteArrayLiteral("stale"));
}

void tst_SocketLayer::reaimDropsEarlierAttempt_data() {
    addFirstAttemptRows();
}

void tst_SocketLayer::reaimDropsEarlierAttempt() {
    QFETCH(QString, target);
    QFETCH(bool, isHost);
    const quint16 serverPort = m_server->port();
    aimFirstAttempt();
    // The setters are accepted here because the link is still connecting, not active. No event
    // loop has run since the first open(), so that attempt has not reported anything yet.
    m_link->setPort(serverPort);
    m_link->setAddress(kLoopback);
    m_link->open();

    QTRY_COMPARE_WITH_TIMEOUT(m_linkLog->history(), QStringLiteral("connect"), kWaitMs);
    QCOMPARE(textOf(m_linkLog->seen[0].peer), loopbackPeer(serverPort));
    // Only the host row has a lookup that can still be running. Waiting for a second lookup of
    // that name makes sure the abandoned one is over, so its result would already have reached the
    // history.
    if (isHost)
        QVERIFY(lookupOfSameNameEnds(target));
    QVERIFY(roundTripElsewhere());
    QCOMPARE(m_linkLog->history(), QStringLiteral("connect"));
    m_link->connection()->sendBlock(QByteArrayLiteral("fresh"));
    // An exact match: if the first attempt's block had been kept, the server would have received
    // "stalefresh".
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received(0), "fresh", kWaitMs);
    QCOMPARE(m_server->connectionCount(), 1);
}

void tst_SocketLayer::failedAttemptDropsHeldBytes_data() {
    addFirstAttemptRows();
}

void tst_SocketLayer::failedAttemptDropsHeldBytes() {
    const quint16 serverPort = m_server->port();
    aimFirstAttempt();
    // Counts errors instead of comparing the history, because the lookup row also gets a
    // disconnect and the other two do not.
    QTRY_COMPARE_WITH_TIMEOUT(m_linkLog->count(QStringLiteral("error")), 1, kWaitMs);
    QVERIFY(!m_link->isConnecting());

    m_link->setPort(serverPort);
    m_link->setAddress(kLoopback);
    QVERIFY(connectLink());
    m_link->connection()->sendBlock(QByteArrayLiteral("fresh"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received(0), "fresh", kWaitMs);
}

void tst_SocketLayer::closeDuringAttempt() {
    m_link->open();
    m_link->sendWhenConnected(QByteArrayLiteral("held"));
    m_link->close();
    // Closing during an attempt does not cancel it: there is no event, the link goes on connecting
    // and later connects. Only the held block is dropped, so the server gets "after" and not
    // "heldafter".
    QVERIFY(m_linkLog->seen.isEmpty());
    QVERIFY(m_link->isConnecting());

    QTRY_COMPARE_WITH_TIMEOUT(m_linkLog->history(), QStringLiteral("connect"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 1, kWaitMs);
    m_link->connection()->sendBlock(QByteArrayLiteral("after"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received(0), "after", kWaitMs);
}

void tst_SocketLayer::heldBytesGoFirst() {
    // This handler sends as soon as the connection is announced, the earliest an owner can. The
    // held blocks still have to go out before it, in the order they were given.
    connect(m_link.get(), &UpstreamLink::connected, this,
            [](Connection* socket) { socket->sendBlock(QByteArrayLiteral("third")); });
    m_link->open();
    m_link->sendWhenConnected(QByteArrayLiteral("first,"));
    m_link->sendWhenConnected(QByteArrayLiteral("second,"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received(0), "first,second,third", kWaitMs);
}

void tst_SocketLayer::heldBytesNeedAnAttempt_data() {
    // There is no attempt to wait for in either row, before open() or after the link has
    // connected, so the block is discarded instead of being sent at once or kept for later.
    QTest::addColumn<bool>("connectedFirst");
    QTest::newRow("link inactive") << false;
    QTest::newRow("link connected") << true;
}

void tst_SocketLayer::heldBytesNeedAnAttempt() {
    QFETCH(bool, connectedFirst);
    if (connectedFirst)
        QVERIFY(connectLink());
    m_link->sendWhenConnected(QByteArrayLiteral("dropped"));
    if (!connectedFirst)
        QVERIFY(connectLink());
    m_link->connection()->sendBlock(QByteArrayLiteral("kept"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->received(0), "kept", kWaitMs);
}

// The same outcomes as for a device: a reset brings an error, and leaving it unhandled adds a
// failure before the disconnect. An orderly close brings no error at all.
void tst_SocketLayer::serverEndsLink_data() {
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("dealtWith");
    QTest::addColumn<QString>("history");
    QTest::newRow("orderly close") << false << true << QStringLiteral("connect disconnect");
    QTest::newRow("reset") << true << true << QStringLiteral("connect error disconnect");
    QTest::newRow("reset left unhandled")
        << true << false << QStringLiteral("connect error failure disconnect");
}

void tst_SocketLayer::serverEndsLink() {
    QFETCH(bool, reset);
    QFETCH(bool, dealtWith);
    QFETCH(QString, history);
    m_linkLog->dealsWithErrors = dealtWith;
    QVERIFY(connectLink());
    QTcpSocket& peer = *m_server->connection(0);
    if (reset)
        ResetConnection(peer);
    else
        peer.disconnectFromHost();

    QTRY_COMPARE_WITH_TIMEOUT(m_linkLog->count(QStringLiteral("disconnect")), 1, kWaitMs);
    QCOMPARE(m_linkLog->history(), history);
    const Seen& disconnect = m_linkLog->seen.last();
    QVERIFY(!disconnect.listedOrActive);
    QCOMPARE(textOf(disconnect.peer), loopbackPeer(m_server->port()));
    // Null in the orderly row, where these checks do not apply; the history comparison has already
    // shown whether an error belongs there.
    if (const Seen* error = m_linkLog->first(QStringLiteral("error"))) {
        QVERIFY(error->kind == SocketErrorKind::Disconnect ||
                error->kind == SocketErrorKind::Receive);
        QCOMPARE(error->code, SocketErrorCode::ConnectionReset);
    }
    QVERIFY(!m_link->isActive());
    QVERIFY(!m_link->isConnecting());
}

// The test class is defined in this source file, so the moc output for its Q_OBJECT macro has to
// be included at the end, after the class.
SOCKET_SUITE_MAIN(tst_SocketLayer)
#include "tst_socketlayer.moc"
