#include "BuiltPaths.h"
#include "platform/SingleInstanceGuard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;

// Points the guard at a runtime folder for the life of the object.
class RuntimeFolder {
public:
    explicit RuntimeFolder(mode_t mode = 0700) {
        ::chmod(QFile::encodeName(m_folder.path()).constData(), mode);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_folder.path()));
    }
    ~RuntimeFolder() { qunsetenv("XDG_RUNTIME_DIR"); }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    QString path() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
};

// guard-holder run as another user, holding its claim until it is destroyed.
class OtherUsersCopy {
public:
    OtherUsersCopy(const QString& fileName, const QString& runtimeFolder) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (runtimeFolder.isEmpty())
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral("setpriv"),
                        {QStringLiteral("--reuid=%1").arg(kOtherUser),
                         QStringLiteral("--regid=%1").arg(kOtherUser),
                         QStringLiteral("--clear-groups"), BuiltPaths::guardHolder(), fileName});
    }
    ~OtherUsersCopy() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }
    OtherUsersCopy(const OtherUsersCopy&) = delete;
    OtherUsersCopy& operator=(const OtherUsersCopy&) = delete;

    // "first" or "refused" once it has claimed; empty when it never said.
    QString answer() {
        if (!m_process.waitForReadyRead(10000))
            return {};
        return QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

} // namespace

// The single-instance guard: one claim per file name, in a folder only its user can write.
class tst_Guard : public QObject {
    Q_OBJECT

private slots:
    void oneClaimPerFileName();
    void folderOthersCanWriteIsNotUsed_data();
    void folderOthersCanWriteIsNotUsed();
    void withoutRuntimeFolderAFolderOfTheUsersOwn();
    void anotherUserCanNeitherBlockNorFake();
};

void tst_Guard::oneClaimPerFileName() {
    const RuntimeFolder folder;
    QCOMPARE(SingleInstanceGuard::ClaimFolder(), folder.path());
    auto first = std::make_unique<SingleInstanceGuard>(QStringLiteral("relay"));
    QVERIFY(first->isFirstInstance());
    QVERIFY(!SingleInstanceGuard(QStringLiteral("relay")).isFirstInstance());
    QVERIFY(SingleInstanceGuard(QStringLiteral("Relay")).isFirstInstance());
    QVERIFY(SingleInstanceGuard(QStringLiteral("relay.exe")).isFirstInstance());
    first.reset();
    QVERIFY(SingleInstanceGuard(QStringLiteral("relay")).isFirstInstance());
}

void tst_Guard::folderOthersCanWriteIsNotUsed_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("everyone may write") << 0777;
    QTest::newRow("the group may write") << 0770;
}

// Such a folder is not used at all: the program runs unguarded rather than trust a claim that
// another user could have made or could remove.
void tst_Guard::folderOthersCanWriteIsNotUsed() {
    QFETCH(int, mode);
    const RuntimeFolder folder(static_cast<mode_t>(mode));
    QVERIFY(SingleInstanceGuard::ClaimFolder().isEmpty());
    const SingleInstanceGuard first(QStringLiteral("relay"));
    QVERIFY(first.isFirstInstance());
    QVERIFY(QDir(folder.path()).isEmpty());
}

void tst_Guard::withoutRuntimeFolderAFolderOfTheUsersOwn() {
    qunsetenv("XDG_RUNTIME_DIR");
    const QString folder = SingleInstanceGuard::ClaimFolder();
    QCOMPARE(folder, QStringLiteral("/tmp/tcp-device-relay-%1").arg(::geteuid()));
    struct stat status {};
    QVERIFY(::lstat(QFile::encodeName(folder).constData(), &status) == 0);
    QCOMPARE(status.st_uid, ::geteuid());
    QCOMPARE(status.st_mode & 0777, 0700u);
}

// Another user, even one aiming at this user's folder, ends up with a claim of its own.
void tst_Guard::anotherUserCanNeitherBlockNorFake() {
    if (::geteuid() != 0)
        QSKIP("running a copy as another user needs root");
    const RuntimeFolder folder;
    for (const QString& aim : {folder.path(), QString()}) {
        OtherUsersCopy other(QStringLiteral("relay"), aim);
        const QString answer = other.answer();
        QVERIFY2(!answer.isEmpty(), "the other user's copy did not answer");
        const SingleInstanceGuard mine(QStringLiteral("relay"));
        QVERIFY2(mine.isFirstInstance(), qPrintable(aim));
        QVERIFY(QDir(folder.path()).entryList(QDir::Files).size() <= 1);
    }
}

QTEST_APPLESS_MAIN(tst_Guard)
#include "tst_guard.moc"
