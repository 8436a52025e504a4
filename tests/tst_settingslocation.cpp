#include "LoopbackPeers.h"
#include "ProgramEnvironment.h"
#include "ServiceProcess.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first start comes at the core's first tick, three seconds in.
constexpr int kStartMs = 20000;
constexpr int kWaitMs = 10000;
const QString kProgramName = QStringLiteral("relay-settings-location");

// Who runs the program. Root may write any folder, so as root the program runs as nobody,
// who can write only what the test gives it; anyone else runs it as themselves, and a folder
// is made unwritable by its mode.
struct Account {
    bool switched = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The folders of one test: the program's folder, and a home per user, each with its own
// runtime folder for the single-instance claim.
class Layout final {
public:
    explicit Layout(const Account& account) : m_account(account) {
        // The program's user has to reach everything below the test's private folder.
        QFile::setPermissions(m_root.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther | QFile::ExeGroup);
    }
    ~Layout() {
        // A folder left without write permission keeps its files from being removed.
        ::chmod(QFile::encodeName(program()).constData(), 0755);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    Layout(Layout&&) = delete;
    Layout& operator=(Layout&&) = delete;

    QString program() const { return m_root.filePath(QStringLiteral("program")); }
    QString beside() const { return program() + QStringLiteral("/Brivane.ini"); }
    QString home(const QString& user) const {
        return m_root.filePath(QStringLiteral("home-") + user);
    }

    // The program's folder with the program in it, and the administrator's file when given.
    std::unique_ptr<ServiceProcess> installProgram(bool writable,
                                                   const QByteArray& administrators = {}) {
        auto process = std::make_unique<ServiceProcess>(program(), kProgramName);
        if (!administrators.isEmpty())
            WriteFileBytes(beside(), administrators);
        if (writable)
            giveToAccount(program());
        else if (!m_account.switched)
            ::chmod(QFile::encodeName(program()).constData(), 0555);
        return process;
    }

    // A home of the user's own with its runtime folder.
    void makeHome(const QString& user) {
        const QString runtime = home(user) + QStringLiteral("/run");
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        giveToAccount(home(user));
        giveToAccount(runtime);
    }

    void giveToAccount(const QString& path) const {
        if (m_account.switched)
            QVERIFY(::chown(QFile::encodeName(path).constData(), m_account.uid, m_account.gid) ==
                    0);
    }

    // The program's environment for the user: its home, its runtime folder, and
    // XDG_CONFIG_HOME as given (none when null).
    QProcessEnvironment environment(const QString& user, const QString& configHome) const {
        QProcessEnvironment environment = HeadlessProgramEnvironment();
        environment.insert(QStringLiteral("HOME"), home(user));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home(user) + QStringLiteral("/run"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home(user) + QStringLiteral("/data"));
        if (configHome.isNull())
            environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        else
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        return environment;
    }

    bool start(ServiceProcess& process, const QProcessEnvironment& environment) const {
        if (!m_account.switched)
            return process.start({QStringLiteral("--headless")}, environment);
        return process.start({QStringLiteral("--reuid=%1").arg(m_account.uid),
                              QStringLiteral("--regid=%1").arg(m_account.gid),
                              QStringLiteral("--clear-groups"), process.executable(),
                              QStringLiteral("--headless")},
                             environment, QStringLiteral("setpriv"));
    }

private:
    Account m_account;
    QTemporaryDir m_root;
};

// Whether something listens on the port of 127.0.0.1, asked until the time is up.
bool listensWithin(ServiceProcess& process, quint16 port, int timeoutMs) {
    return QTest::qWaitFor(
        [&] {
            if (process.process().state() == QProcess::NotRunning)
                return false;
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            return socket.waitForConnected(kWaitMs);
        },
        timeoutMs);
}

QString fileType(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("none");
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("fifo");
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("link");
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("folder");
    return S_ISREG(status.st_mode) ? QStringLiteral("file") : QStringLiteral("other");
}

int modeOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0
               ? static_cast<int>(status.st_mode & 07777)
               : -1;
}

} // namespace

// Where the built program, run headless without --settings, keeps its settings: beside the
// executable when its user can write that folder, else in the user's configuration folder,
// starting from the administrator's file beside the executable. No test gives a program its
// default forwarding server long enough to look it up.
class tst_SettingsLocation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fileChosen_data();
    void fileChosen();
    void eachUserStartsFromTheAdministratorsFileAndKeepsTheirOwn();
    void administratorsTokenIsNeverHandedOn_data();
    void administratorsTokenIsNeverHandedOn();

private:
    Account m_account;
};

void tst_SettingsLocation::initTestCase() {
    if (::geteuid() != 0) {
        m_account = {false, ::getuid(), ::getgid()};
        return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    if (!nobody || !nogroup)
        QSKIP("running as root, and there is no user nobody or group nogroup to run the "
              "program as one who cannot write every folder");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("running as root, and setpriv (util-linux) is not installed to run the program "
              "as one who cannot write every folder");
    m_account = {true, nobody->pw_uid, nogroup->gr_gid};
}

void tst_SettingsLocation::fileChosen_data() {
    QTest::addColumn<bool>("writable");
    // XDG_CONFIG_HOME: %h is the user's home; null for unset.
    QTest::addColumn<QString>("configHome");
    // What is at the user's file before the start: none, fifo or dangling.
    QTest::addColumn<QString>("present");
    // The file the program says it uses: beside, or below the home.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("said");

    const QString absolute = QStringLiteral("%h/config");
    const QString inAbsolute = QStringLiteral("config/tcp-device-relay/Brivane.ini");
    const QString inDefault = QStringLiteral(".config/tcp-device-relay/Brivane.ini");
    const QString missing = QStringLiteral("does not exist");
    QTest::newRow("writable folder: beside, as always")
        << true << absolute << QStringLiteral("none") << QStringLiteral("beside") << missing;
    QTest::newRow("unwritable folder: XDG_CONFIG_HOME")
        << false << absolute << QStringLiteral("none") << inAbsolute << missing;
    QTest::newRow("unwritable folder, XDG_CONFIG_HOME unset: ~/.config")
        << false << QString() << QStringLiteral("none") << inDefault << missing;
    QTest::newRow("unwritable folder, XDG_CONFIG_HOME relative: ~/.config")
        << false << QStringLiteral("relay-relative-config") << QStringLiteral("none") << inDefault
        << missing;
    QTest::newRow("unwritable folder, XDG_CONFIG_HOME cannot be made: beside, unwritten")
        << false << QStringLiteral("%h/plain-file/config") << QStringLiteral("none")
        << QStringLiteral("beside") << missing;
    QTest::newRow("named pipe in the configuration folder")
        << false << absolute << QStringLiteral("fifo") << inAbsolute
        << QStringLiteral("is a named pipe");
    QTest::newRow("link to nothing in the configuration folder")
        << false << absolute << QStringLiteral("dangling") << inAbsolute
        << QStringLiteral("is a link to nothing");
}

// The program names the file it uses on standard error while that gives the defaults; each copy
// is ended then, before its first start. An administrator's file beside the executable never
// replaces what is at the user's path, and nothing is written beside an unwritable executable.
void tst_SettingsLocation::fileChosen() {
    QFETCH(bool, writable);
    QFETCH(QString, configHome);
    QFETCH(QString, present);
    QFETCH(QString, chosen);
    QFETCH(QString, said);
    Layout layout(m_account);
    layout.makeHome(QStringLiteral("a"));
    const QString home = layout.home(QStringLiteral("a"));
    WriteFileBytes(home + QStringLiteral("/plain-file"), "not a folder\n");
    configHome.replace(QStringLiteral("%h"), home);
    const QString userFile = home + QStringLiteral("/config/tcp-device-relay/Brivane.ini");
    QByteArray administrators;
    if (present != QStringLiteral("none")) {
        administrators = LoopbackSettings(FreeLoopbackPort(), FreeLoopbackPort(), false);
        QVERIFY(QDir().mkpath(QFileInfo(userFile).path()));
        layout.giveToAccount(home + QStringLiteral("/config"));
        layout.giveToAccount(QFileInfo(userFile).path());
        if (present == QStringLiteral("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(userFile).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(home + QStringLiteral("/nothing"), userFile));
    }
    const std::unique_ptr<ServiceProcess> service = layout.installProgram(writable, administrators);
    const QStringList besideBefore =
        QDir(layout.program()).entryList(QDir::AllEntries | QDir::System);

    QVERIFY(layout.start(*service, layout.environment(QStringLiteral("a"), configHome)));
    QVERIFY2(service->waitForError(said, kWaitMs), qPrintable(service->errorText()));
    QVERIFY(service->endWith(SIGTERM));
    QCOMPARE(service->process().exitCode(), 0);

    const QString path =
        chosen == QStringLiteral("beside") ? layout.beside() : home + QLatin1Char('/') + chosen;
    const QStringList lines = service->errorText().trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.constFirst().contains(QStringLiteral("settings file %1 %2").arg(path, said)),
             qPrintable(lines.constFirst()));
    if (!writable)
        QCOMPARE(QDir(layout.program()).entryList(QDir::AllEntries | QDir::System), besideBefore);
    if (chosen == QStringLiteral("beside"))
        QCOMPARE(fileType(home + QStringLiteral("/config")), QStringLiteral("none"));
    else if (present == QStringLiteral("none"))
        QCOMPARE(modeOf(QFileInfo(path).path()), 0700);
    QCOMPARE(fileType(QDir::temp().filePath(QStringLiteral("relay-relative-config"))),
             QStringLiteral("none"));
    if (present == QStringLiteral("fifo"))
        QCOMPARE(fileType(userFile), QStringLiteral("fifo"));
    if (present == QStringLiteral("dangling")) {
        QCOMPARE(fileType(userFile), QStringLiteral("link"));
        QCOMPARE(fileType(home + QStringLiteral("/nothing")), QStringLiteral("none"));
    }
}

// Two users of one installed copy: each begins with the administrator's file and keeps what
// they change in their own; the administrator's file stays as it was.
void tst_SettingsLocation::eachUserStartsFromTheAdministratorsFileAndKeepsTheirOwn() {
    Layout layout(m_account);
    const quint16 administratorsPort = FreeLoopbackPort();
    const quint16 closedPort = FreeLoopbackPort();
    const QByteArray administrators = LoopbackSettings(administratorsPort, closedPort, false) +
                                      "; the lab's relay\n[Site]\nName=lab 3\n";
    const std::unique_ptr<ServiceProcess> service = layout.installProgram(false, administrators);
    const auto run = [&](const QString& user, quint16 expectedPort) {
        layout.makeHome(user);
        const QString configHome = layout.home(user) + QStringLiteral("/config");
        QVERIFY(layout.start(*service, layout.environment(user, configHome)));
        QVERIFY2(listensWithin(*service, expectedPort, kStartMs), qPrintable(service->errorText()));
        QVERIFY(service->endWith(SIGTERM));
        QCOMPARE(service->process().exitCode(), 0);
        QCOMPARE(service->errorText(), QString());
    };
    const auto fileOf = [&](const QString& user) {
        return layout.home(user) + QStringLiteral("/config/tcp-device-relay/Brivane.ini");
    };

    run(QStringLiteral("a"), administratorsPort);
    QCOMPARE(FileBytes(fileOf(QStringLiteral("a"))), administrators);

    const quint16 ownPort = FreeLoopbackPort();
    const QByteArray own = LoopbackSettings(ownPort, closedPort, false);
    WriteFileBytes(fileOf(QStringLiteral("a")), own);
    layout.giveToAccount(fileOf(QStringLiteral("a")));
    run(QStringLiteral("a"), ownPort);
    QCOMPARE(FileBytes(fileOf(QStringLiteral("a"))), own);

    run(QStringLiteral("b"), administratorsPort);
    QCOMPARE(FileBytes(fileOf(QStringLiteral("b"))), administrators);
    QCOMPARE(FileBytes(fileOf(QStringLiteral("a"))), own);
    QCOMPARE(FileBytes(layout.beside()), administrators);
    QCOMPARE(QDir(layout.program()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("Brivane.ini"), kProgramName}));
}

void tst_SettingsLocation::administratorsTokenIsNeverHandedOn_data() {
    // XDG_CONFIG_HOME, %h the user's home.
    QTest::addColumn<QString>("configHome");
    // The line of the control interface, %1 the administrator's file.
    QTest::addColumn<QString>("line");

    QTest::newRow("the user's copy is made without it")
        << QStringLiteral("%h/config") << QStringLiteral("控制接口未开启: 没有设置 Token");
    QTest::newRow("the administrator's file read as it is keeps the interface off")
        << QStringLiteral("%h/plain-file/config")
        << QStringLiteral("控制接口未开启: 设置文件 %1 属于另一个用户, 其中的 Token 不能用 "
                          "(令牌改放在 TokenFile= 指向的只有本用户可读的文件里)");
}

// An administrator's token would let every user who starts from the file drive every other
// user's relay: the user's copy is made without it, and where the administrator's file is read
// as it is, its token keeps the interface off. The relay relays either way.
void tst_SettingsLocation::administratorsTokenIsNeverHandedOn() {
    QFETCH(QString, configHome);
    QFETCH(QString, line);
    if (!m_account.switched && configHome.contains(QStringLiteral("plain-file")))
        QSKIP("the administrator's file is this user's own unless the tests run as root");
    Layout layout(m_account);
    layout.makeHome(QStringLiteral("a"));
    const QString home = layout.home(QStringLiteral("a"));
    WriteFileBytes(home + QStringLiteral("/plain-file"), "not a folder\n");
    configHome.replace(QStringLiteral("%h"), home);
    const quint16 port = FreeLoopbackPort();
    const QByteArray relay = LoopbackSettings(port, FreeLoopbackPort(), false);
    const QByteArray control = "[Control]\nEnabled=1\nPort=0\n";
    const QByteArray administrators =
        relay + control + "Token=0123456789abcdef0123456789abcdef\n; the lab's relay\n";
    const std::unique_ptr<ServiceProcess> service = layout.installProgram(false, administrators);
    const int administratorsMode = modeOf(layout.beside());

    QVERIFY(layout.start(*service, layout.environment(QStringLiteral("a"), configHome)));
    QVERIFY2(service->waitForError(line.replace(QStringLiteral("%1"), layout.beside()), kWaitMs),
             qPrintable(service->errorText()));
    QVERIFY2(listensWithin(*service, port, kStartMs), qPrintable(service->errorText()));
    QVERIFY(service->endWith(SIGTERM));
    QCOMPARE(service->process().exitCode(), 0);

    QCOMPARE(FileBytes(layout.beside()), administrators);
    QCOMPARE(modeOf(layout.beside()), administratorsMode);
    const QString copy = home + QStringLiteral("/config/tcp-device-relay/Brivane.ini");
    if (!configHome.contains(QStringLiteral("plain-file"))) {
        QCOMPARE(FileBytes(copy), relay + control + "; the lab's relay\n");
        QCOMPARE(modeOf(copy), 0600);
    }
}

QTEST_MAIN(tst_SettingsLocation)
#include "tst_settingslocation.moc"
