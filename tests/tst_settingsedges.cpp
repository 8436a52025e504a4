/*
 * Checks that settings paths and values which cannot be used lead to the defaults instead of a
 * stuck start or a damaged path. One test puts something other than a regular file at the settings
 * path, builds the main window on it, saves through the relay and then looks at the path again.
 * The other writes a small file, reads it back through a snapshot and compares the four connection
 * options. Each test makes its own temporary folder for every row, so no row sees what another
 * left behind.
 */
#include "WindowFixture.h"

#include "settings/ConnectionSettings.h"
#include "settings/IniFile.h"
#include "settings/RelaySettings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The type of what stands at the path, without following a link; 0 when nothing does.
mode_t typeAt(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    // The mask drops the permission bits, so two results compare equal when the kind of file is
    // the same.
    return status.st_mode & S_IFMT;
}

} // namespace

// Settings files the program must get through: paths that are no regular file, and the
// optional [Connections] section.
class tst_SettingsEdges : public QObject {
    Q_OBJECT

private slots:
    void oddPathGivesDefaultsAndStaysUntouched_data();
    void oddPathGivesDefaultsAndStaysUntouched();
    void connectionOptions_data();
    void connectionOptions();
};

void tst_SettingsEdges::oddPathGivesDefaultsAndStaysUntouched_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << QStringLiteral("fifo");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("character device") << QStringLiteral("device");
    QTest::newRow("dangling link") << QStringLiteral("link");
}

// Neither opened for reading (a named pipe would block the start) nor written: the window
// comes up with the defaults, and a start's save leaves the path as it was.
void tst_SettingsEdges::oddPathGivesDefaultsAndStaysUntouched() {
    QFETCH(QString, kind);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Brivane.ini"));
    const QByteArray name = QFile::encodeName(path);
    // The device comes last because it alone needs root; the skip ends that row and the other
    // kinds still run.
    if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(name.constData(), 0644) == 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    else if (kind == QLatin1String("link"))
        QVERIFY(::symlink("missing.ini", name.constData()) == 0);
    // A private twin of /dev/zero: the same kind of file, and nothing of the system's at stake.
    else if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 5)) != 0)
        QSKIP("making a device node needs root");
    // Taken before the window exists, so the comparison below covers both the start and the save.
    const mode_t type = typeAt(path);

    MainWindow form(path);
    QCOMPARE(form.localPortField->text(), QStringLiteral("23460"));
    QCOMPARE(form.remotePortField->text(), QStringLiteral("23460"));
    QCOMPARE(form.serverField->text(), DefaultForwardingServer());
    QVERIFY(form.hexCheckBox->isChecked());

    // 1 and 2 differ from the 23460 shown above, so this save has something new to write.
    form.relay().call(
        [](RelayCore& core) { core.saveSettings(1, 2, QStringLiteral("127.0.0.1"), false); });
    QCOMPARE(typeAt(path), type);
    // System makes the listing include pipes, devices and dangling links. The exact match also
    // catches a temporary file left by the save, or a missing.ini created through the link.
    QCOMPARE(QDir(folder.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("Brivane.ini")));
    // A file saved inside the folder would leave its type unchanged, so the contents are checked
    // too.
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(path).isEmpty());
}

void tst_SettingsEdges::connectionOptions_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QList<int>>("expected");
    // Idle, interval, count, user timeout: the order in which connectionOptions() builds its list.
    const QList<int> defaults{60, 10, 3, 90};
    QTest::newRow("no section") << QByteArray() << defaults;
    QTest::newRow("all given")
        << QByteArray("[Connections]\nKeepAliveIdle=5\nKeepAliveInterval=2\nKeepAliveCount=4\n"
                      "UserTimeout=30\n")
        << QList<int>{5, 2, 4, 30};
    // Zero is kept as a value, not replaced by the default; the lower-case names must match as
    // well.
    QTest::newRow("zeros turn off")
        << QByteArray("[connections]\nkeepaliveidle=0\nKeepAliveInterval=0\nKeepAliveCount=0\n"
                      "UserTimeout=0\n")
        << QList<int>{0, 0, 0, 0};
    // $1E is hexadecimal, 30; 007 is 7. The two keys left out keep 3 and 90.
    QTest::newRow("integer text forms")
        << QByteArray("[Connections]\nKeepAliveIdle=$1E\nKeepAliveInterval=007\n")
        << QList<int>{30, 7, 3, 90};
    QTest::newRow("junk") << QByteArray("[Connections]\nKeepAliveIdle=soon\nKeepAliveInterval=1 s\n"
                                        "KeepAliveCount=\nUserTimeout=0x\n")
                          << defaults;
    QTest::newRow("negative") << QByteArray(
                                     "[Connections]\nKeepAliveIdle=-1\nKeepAliveInterval=-10\n"
                                     "KeepAliveCount=-3\nUserTimeout=-90\n")
                              << defaults;
    // A value too large gives the default and is not cut down to the limit: 128 for the count
    // yields 3, not 127.
    QTest::newRow("beyond the system's limits")
        << QByteArray("[Connections]\nKeepAliveIdle=32768\nKeepAliveInterval=2147483647\n"
                      "KeepAliveCount=128\nUserTimeout=99999999\n")
        << defaults;
}

void tst_SettingsEdges::connectionOptions() {
    QFETCH(QByteArray, section);
    QFETCH(QList<int>, expected);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Brivane.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[RemoteSocket]\nLocalPort=1\n" + section);
    // Writes out what QFile still buffers, before the snapshot opens the same path.
    file.close();
    const ConnectionOptions options = ReadConnectionOptions(IniSnapshot(path));
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    QCOMPARE((QList<int>{options.keepAliveIdleSeconds, options.keepAliveIntervalSeconds,
                         options.keepAliveCount, options.userTimeoutSeconds}),
             expected);
}

QTEST_MAIN(tst_SettingsEdges)
#include "tst_settingsedges.moc"
