#include "LoopbackPeers.h"
#include "RawHttp.h"
#include "RecordedOutput.h"
#include "TestFiles.h"

#include "common/ApplicationTitle.h"
#include "control/ControlInterface.h"
#include "relay/RelayCore.h"
#include "relay/SupervisionTimer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kToken = "0123456789abcdef0123456789abcdef";
const QByteArray kOtherToken = "fedcba9876543210fedcba9876543210";
const QByteArray kCredentialToken = "c0ffee00c0ffee00c0ffee00c0ffee00";
const QString kOnLine = QStringLiteral("控制接口已开启: http://127.0.0.1:%1");

// A relay core and its control interface, made as the front ends make them, on a settings file
// the test wrote. The core never starts by itself.
class RelayWithInterface final {
    Q_DISABLE_COPY_MOVE(RelayWithInterface)

public:
    explicit RelayWithInterface(const QString& settingsPath)
        : m_control(settingsPath, m_output),
          m_core(settingsPath, ExecutableFileName(), m_control.output()) {
        m_core.supervisionTimer().stop();
        m_control.attach(m_core);
    }

    RelayCore& core() { return m_core; }
    quint16 port() const { return m_control.port(); }

    // What the interface said, the same in both panes; empty when the panes differ.
    QStringList said() const {
        const QStringList device = LoggedLines(m_output, Pane::Device);
        return device == LoggedLines(m_output, Pane::Cloud) ? device : QStringList{};
    }

    // The status the interface answers a request carrying the token with.
    int statusWith(const QByteArray& token) const {
        return RawHttpRequest(port(), HttpRequestText(port(), "GET", "/status", token)).status;
    }

private:
    RecordedOutput m_output;
    // Made before the core and gone after it, as the front ends keep it.
    ControlInterface m_control;
    RelayCore m_core;
};

int modeOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0
               ? static_cast<int>(status.st_mode & 07777)
               : -1;
}

void setMode(const QString& path, int mode) {
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
}

// Gives the path to nobody, for a file of another user; false where this test cannot.
bool giveToNobody(const QString& path) {
    const passwd* nobody = ::getpwnam("nobody");
    return ::geteuid() == 0 && nobody &&
           ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

QString runningUserName() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::geteuid());
}

QByteArray controlSection(const QByteArray& lines) {
    return "[Control]\nEnabled=1\nPort=0\n" + lines;
}

// A settings file in the folder, aimed at loopback only, with the [Control] section given. It
// lacks ShowHex, which the relay's first save adds.
QString writeSettings(const QString& folder, const QByteArray& control) {
    const QString path = QDir(folder).filePath(QStringLiteral("Brivane.ini"));
    WriteFileBytes(path, "[RemoteSocket]\nLocalPort=0\nRemoteHost=127.0.0.1\nRemotePort=" +
                             QByteArray::number(FreeLoopbackPort()) + '\n' + control);
    return path;
}

// The line with %1 the file and %2 its folder.
QString withPlaces(QString line, const QString& file, const QString& folder) {
    return line.replace(QStringLiteral("%2"), folder).replace(QStringLiteral("%1"), file);
}

} // namespace

// Where the control interface's token comes from and how it is kept secret, through the real
// interface beside a real core: which source wins, which files keep the interface off and with
// which line, and what becomes of a settings file that holds the token.
class tst_ControlToken : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tokenFromAFile_data();
    void tokenFromAFile();
    void strongestSourceWins_data();
    void strongestSourceWins();
    void settingsFileHoldingTheToken_data();
    void settingsFileHoldingTheToken();
    void shortTokenIsWarnedOf_data();
    void shortTokenIsWarnedOf();
};

// A run under systemd with a credential of its own must not lend it to the tests.
void tst_ControlToken::init() {
    qunsetenv("CREDENTIALS_DIRECTORY");
}

void tst_ControlToken::cleanup() {
    qunsetenv("CREDENTIALS_DIRECTORY");
}

void tst_ControlToken::tokenFromAFile_data() {
    // TokenFile (in the settings) or credential (systemd's, as control-token).
    QTest::addColumn<QString>("source");
    // What is at the file's place: file, blanks, big, missing, folder, fifo, link, foreign.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    // The line that keeps the interface off, %1 the file and %2 its folder; empty when it is on.
    QTest::addColumn<QString>("line");

    const QString file = QStringLiteral("TokenFile");
    const QString credential = QStringLiteral("credential");
    const QString off = QStringLiteral("控制接口未开启: 令牌文件 %1 ");
    const QString newToken = QStringLiteral("(umask 077; openssl rand -hex 16 > %1)");
    QTest::newRow("0600") << file << "file" << 0600 << 0700 << QString();
    QTest::newRow("0400") << file << "file" << 0400 << 0755 << QString();
    QTest::newRow("0640") << file << "file" << 0640 << 0700
                          << off + QStringLiteral("可被其他用户读取 (chmod 600 %1)");
    QTest::newRow("0644") << file << "file" << 0644 << 0700
                          << off + QStringLiteral("可被其他用户读取 (chmod 600 %1)");
    QTest::newRow("0602") << file << "file" << 0602 << 0700
                          << off + QStringLiteral("可被其他用户改写 (chmod 600 %1)");
    QTest::newRow("folder 0777") << file << "file" << 0600 << 0777
                                 << off + QStringLiteral(
                                              "所在的文件夹 %2 可被其他用户改写 (chmod go-w %2)");
    QTest::newRow("sticky folder 1777")
        << file << "file" << 0600 << 01777
        << off + QStringLiteral("所在的文件夹 %2 可被其他用户改写 (chmod go-w %2)");
    QTest::newRow("folder 0770") << file << "file" << 0600 << 0770
                                 << off + QStringLiteral(
                                              "所在的文件夹 %2 可被其他用户改写 (chmod go-w %2)");
    QTest::newRow("missing") << file << "missing" << 0600 << 0700
                             << off + QStringLiteral("不存在 ") + newToken;
    QTest::newRow("blanks only") << file << "blanks" << 0600 << 0700
                                 << off + QStringLiteral("是空的 ") + newToken;
    QTest::newRow("over 4096 bytes")
        << file << "big" << 0600 << 0700 << off + QStringLiteral("超过 4096 字节 (文件里只写令牌)");
    QTest::newRow("a folder") << file << "folder" << 0700 << 0700
                              << off + QStringLiteral("是文件夹");
    QTest::newRow("a named pipe") << file << "fifo" << 0600 << 0700
                                  << off + QStringLiteral("是命名管道");
    QTest::newRow("a link") << file << "link" << 0600 << 0700
                            << off + QStringLiteral("是符号链接 (请写出文件本身的路径)");
    QTest::newRow("another user's") << file << "foreign" << 0600 << 0700
                                    << off + QStringLiteral("属于另一个用户 (chown ") +
                                           runningUserName() + QStringLiteral(" %1)");

    const QString offCredential = QStringLiteral("控制接口未开启: systemd 凭据 %1 ");
    QTest::newRow("credential 0644: systemd's business")
        << credential << "file" << 0644 << 0755 << QString();
    QTest::newRow("credential of another user: systemd's business")
        << credential << "foreign" << 0400 << 0755 << QString();
    QTest::newRow("credential empty")
        << credential << "blanks" << 0400 << 0700
        << offCredential + QStringLiteral("是空的 (请检查 LoadCredential= 指向的文件)");
    QTest::newRow("credential over 4096 bytes")
        << credential << "big" << 0400 << 0700
        << offCredential + QStringLiteral("超过 4096 字节 (文件里只写令牌)");
    QTest::newRow("credential a named pipe")
        << credential << "fifo" << 0400 << 0700 << offCredential + QStringLiteral("是命名管道");
}

// A token file serves only when it is a regular file of this user's that no one else can read
// or change, in a folder no one else can change; anything else keeps the interface off with one
// line that names the file and how to mend it, and the relay runs on. A named pipe is refused at
// once, not waited on. systemd's credential is private by systemd's making, so only what it
// holds is judged. The token is what the file holds without the line break after it.
void tst_ControlToken::tokenFromAFile() {
    QFETCH(QString, source);
    QFETCH(QString, kind);
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(QString, line);
    const QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("secrets"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = QDir(folder).filePath(source == QStringLiteral("credential")
                                                   ? QStringLiteral("control-token")
                                                   : QStringLiteral("relay.token"));
    if (kind == QStringLiteral("file") || kind == QStringLiteral("foreign"))
        WriteFileBytes(path, kToken + '\n');
    else if (kind == QStringLiteral("blanks"))
        WriteFileBytes(path, " \n\t\n");
    else if (kind == QStringLiteral("big"))
        WriteFileBytes(path, QByteArray(4097, 'x'));
    else if (kind == QStringLiteral("folder"))
        QVERIFY(QDir().mkdir(path));
    else if (kind == QStringLiteral("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QStringLiteral("link")) {
        WriteFileBytes(path + QStringLiteral(".real"), kToken);
        setMode(path + QStringLiteral(".real"), 0600);
        QVERIFY(QFile::link(path + QStringLiteral(".real"), path));
    }
    if (kind == QStringLiteral("foreign") && !giveToNobody(path))
        QSKIP("only root can give a file to another user (nobody)");
    if (kind != QStringLiteral("missing") && kind != QStringLiteral("link"))
        setMode(path, fileMode);
    setMode(folder, folderMode);

    QByteArray control = controlSection("Token=" + kOtherToken + '\n');
    if (source == QStringLiteral("credential"))
        qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(folder));
    else
        control += "TokenFile=" + QFile::encodeName(path) + '\n';
    RelayWithInterface relay(writeSettings(root.path(), control));

    if (line.isEmpty()) {
        QCOMPARE(relay.said(), QStringList{kOnLine.arg(relay.port())});
        QCOMPARE(relay.statusWith(kToken), 200);
        QCOMPARE(relay.statusWith(kOtherToken), 401);
    } else {
        QCOMPARE(relay.said(), QStringList{withPlaces(line, path, folder)});
        QCOMPARE(relay.port(), quint16{0});
    }
    QCOMPARE(modeOf(folder), folderMode);
    setMode(folder, 0700);
}

void tst_ControlToken::strongestSourceWins_data() {
    QTest::addColumn<bool>("credential");
    QTest::addColumn<bool>("tokenFile");
    QTest::addColumn<bool>("settingsToken");
    // Whether $CREDENTIALS_DIRECTORY is set even without the credential in it.
    QTest::addColumn<bool>("credentialsFolder");
    QTest::addColumn<QByteArray>("admitted");

    QTest::newRow("credential over TokenFile and Token")
        << true << true << true << true << kCredentialToken;
    QTest::newRow("credential over Token") << true << false << true << true << kCredentialToken;
    QTest::newRow("TokenFile over Token") << false << true << true << false << kToken;
    QTest::newRow("Token alone") << false << false << true << false << kOtherToken;
    QTest::newRow("a credentials folder without control-token: TokenFile")
        << false << true << true << true << kToken;
}

// systemd's credential wins over everything, TokenFile= over Token=; the interface answers to the
// winner's token alone.
void tst_ControlToken::strongestSourceWins() {
    QFETCH(bool, credential);
    QFETCH(bool, tokenFile);
    QFETCH(bool, settingsToken);
    QFETCH(bool, credentialsFolder);
    QFETCH(QByteArray, admitted);
    const QTemporaryDir root;
    const QString credentials = root.filePath(QStringLiteral("credentials"));
    QVERIFY(QDir().mkdir(credentials));
    if (credential)
        WriteFileBytes(QDir(credentials).filePath(QStringLiteral("control-token")),
                       kCredentialToken);
    if (credentialsFolder)
        qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(credentials));
    QByteArray control;
    if (tokenFile) {
        const QString path = root.filePath(QStringLiteral("relay.token"));
        WriteFileBytes(path, kToken + '\n');
        setMode(path, 0600);
        // Relative to the settings file's folder.
        control += "TokenFile=relay.token\n";
    }
    if (settingsToken)
        control += "Token=" + kOtherToken + '\n';

    RelayWithInterface relay(writeSettings(root.path(), controlSection(control)));

    QCOMPARE(relay.said(), QStringList{kOnLine.arg(relay.port())});
    for (const QByteArray& token : {kCredentialToken, kToken, kOtherToken})
        QCOMPARE(relay.statusWith(token), token == admitted ? 200 : 401);
}

void tst_ControlToken::settingsFileHoldingTheToken_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("foreign");
    // Token= in the settings file, or only TokenFile=.
    QTest::addColumn<bool>("tokenInSettings");
    // The line that keeps the interface off, %1 the file and %2 its folder; empty when it is on.
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("modeAfter");

    const QString off = QStringLiteral("控制接口未开启: 设置文件 %1 ");
    QTest::newRow("0644 narrowed to 0600") << 0644 << 0700 << false << true << QString() << 0600;
    QTest::newRow("0666 narrowed to 0600") << 0666 << 0755 << false << true << QString() << 0600;
    QTest::newRow("0600 as it is") << 0600 << 0700 << false << true << QString() << 0600;
    QTest::newRow("0444 narrowed, still read-only")
        << 0444 << 0700 << false << true << QString() << 0400;
    QTest::newRow("0644 without the token left as it is")
        << 0644 << 0700 << false << false << QString() << 0644;
    QTest::newRow("in a folder others can write")
        << 0644 << 0777 << false << true
        << off + QStringLiteral("所在的文件夹 %2 可被其他用户改写 (chmod go-w %2)") << 0644;
    QTest::newRow("another user's")
        << 0644 << 0755 << true << true
        << off + QStringLiteral("属于另一个用户, 其中的 Token 不能用 (令牌改放在 TokenFile= "
                                "指向的只有本用户可读的文件里)")
        << 0644;
}

// A settings file that holds the token is the token's keeper: the user's own file that others
// could read is narrowed to its user at the start, and the relay's own saves keep it so; a file
// that cannot be made private keeps the interface off with its line and stays as it was.
void tst_ControlToken::settingsFileHoldingTheToken() {
    QFETCH(int, mode);
    QFETCH(int, folderMode);
    QFETCH(bool, foreign);
    QFETCH(bool, tokenInSettings);
    QFETCH(QString, line);
    QFETCH(int, modeAfter);
    const QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("settings"));
    QVERIFY(QDir().mkdir(folder));
    const QString tokenPath = root.filePath(QStringLiteral("relay.token"));
    WriteFileBytes(tokenPath, kToken);
    setMode(tokenPath, 0600);
    const QString path = writeSettings(
        folder,
        controlSection(tokenInSettings ? "Token=" + kToken + '\n'
                                       : "TokenFile=" + QFile::encodeName(tokenPath) + '\n'));
    setMode(path, mode);
    if (foreign && !giveToNobody(path))
        QSKIP("only root can give a file to another user (nobody)");
    setMode(folder, folderMode);

    RelayWithInterface relay(path);

    if (line.isEmpty()) {
        QCOMPARE(relay.said(), QStringList{kOnLine.arg(relay.port())});
        QCOMPARE(relay.statusWith(kToken), 200);
    } else {
        QCOMPARE(relay.said(), QStringList{withPlaces(line, path, folder)});
        QCOMPARE(relay.port(), quint16{0});
    }
    QCOMPARE(modeOf(path), modeAfter);
    // A start saves the settings by replacing the file, which keeps its mode; a file its user
    // keeps read-only is not written.
    relay.core().start();
    QCOMPARE(FileBytes(path).contains("ShowHex="), (modeAfter & S_IWUSR) != 0);
    QCOMPARE(modeOf(path), modeAfter);
    setMode(folder, 0700);
}

void tst_ControlToken::shortTokenIsWarnedOf_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("warned");

    QTest::newRow("15 characters") << QStringLiteral("0123456789abcde") << true;
    QTest::newRow("16 characters") << QStringLiteral("0123456789abcdef") << false;
    QTest::newRow("15 characters of 3 bytes each") << QString(15, QChar(0x5BC6)) << true;
    QTest::newRow("16 characters of 3 bytes each") << QString(16, QChar(0x5BC6)) << false;
}

// A token too short to resist guessing still serves, and the start says so once, before the
// interface's address.
void tst_ControlToken::shortTokenIsWarnedOf() {
    QFETCH(QString, token);
    QFETCH(bool, warned);
    const QTemporaryDir root;
    RelayWithInterface relay(
        writeSettings(root.path(), controlSection("Token=" + token.toUtf8() + '\n')));

    QStringList expected{kOnLine.arg(relay.port())};
    if (warned)
        expected.prepend(QStringLiteral(
            "控制接口的令牌少于 16 个字符, 容易被猜到: openssl rand -hex 16 生成一个"));
    QCOMPARE(relay.said(), expected);
    QCOMPARE(relay.statusWith(token.toUtf8()), 200);
}

QTEST_GUILESS_MAIN(tst_ControlToken)
#include "tst_controltoken.moc"
