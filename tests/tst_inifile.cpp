/*
 * Checks how INI settings files are read, written and stripped of a key, mostly by comparing exact
 * bytes. Before each run init makes an empty temporary folder; writeBytes puts a starting file
 * there where a test needs one, and readBytes and entriesOf show what a save left behind. The
 * tables fix the rules that readers and writers share: names match in any letter case, and the
 * first matching section and the first matching key in it count. A write leaves the lines it does
 * not concern as they were, and a write that fails throws an EIniFileException whose message names
 * the path.
 */
#include "settings/IniFile.h"
#include "settings/RelaySettings.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace {

const QString kSection = QStringLiteral("RemoteSocket");

// Replaces the whole content, with no translation of line breaks. A failed check here marks the
// test as failed but returns only from this helper, so the calling test runs on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so only a comparison with non-empty bytes also
// proves that the file is there.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Hidden entries are listed too, so that a temporary file left by a save shows up even if its name
// starts with a dot.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The message of the EIniFileException the call throws; empty when it throws none.
template <typename Call> QString failureOf(Call call) {
    // Only EIniFileException is caught; an exception of another type goes on to the caller.
    try {
        call();
    } catch (const EIniFileException& error) {
        return error.message();
    }
    return {};
}

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void freshFileHasExactBytes();
    void writeString_data();
    void writeString();
    void foreignContentSurvivesASave();
    void eachWriteReadsTheFileAfresh();
    void savesFromTwoThreadsKeepEveryKey();
    void readString_data();
    void readString();
    void longValueIsCut();
    void readRelaySettings_data();
    void readRelaySettings();
    void emptyRemoteHostStaysEmpty();
    void missingFileGivesDefaultsAndStaysMissing();
    void readOnlyFileIsNotWritten();
    void unwritableFolder_data();
    void unwritableFolder();
    void junkContent();
    void writeKeepsTheFileMode_data();
    void writeKeepsTheFileMode();
    void withoutKey_data();
    void withoutKey();

private:
    QString folderPath() const { return m_dir->path(); }
    QString settingsPath() const { return m_dir->filePath(QStringLiteral("Brivane.ini")); }

    // Optional so that init can replace it: emplace first destroys the previous QTemporaryDir,
    // which removes its folder, and then makes a new one.
    std::optional<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and again before each data row, so no row sees the
// file of another.
void TestIniFile::init() {
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
}

// Fixes the order of the keys, the default values, the LF line ends of a new file and the form of
// a bool, 1 for true.
void TestIniFile::freshFileHasExactBytes() {
    const RelaySettings settings;
    WriteRelaySettings(settingsPath(), settings);

    QCOMPARE(readBytes(settingsPath()), QByteArray("[RemoteSocket]\n"
                                                   "LocalPort=23460\n"
                                                   "RemotePort=23460\n"
                                                   "RemoteHost=forward.example\n"
                                                   "ShowHex=1\n"));
    // The settings file is the only entry, so the save left no temporary or lock file beside it.
    QCOMPARE(entriesOf(folderPath()), QStringList{QStringLiteral("Brivane.ini")});
}

// Each row gives the file before, the value written to LocalPort of RemoteSocket, and the whole
// file after.
void TestIniFile::writeString_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    const QString one = QStringLiteral("1");
    QTest::newRow("empty file") << QByteArray() << one
                                << QByteArray("[RemoteSocket]\nLocalPort=1\n");
    // The last line gets the break it lacks; otherwise the new header would run on from A=1.
    QTest::newRow("other section without final newline")
        << QByteArray("[Other]\nA=1") << one
        << QByteArray("[Other]\nA=1\n[RemoteSocket]\nLocalPort=1\n");
    QTest::newRow("replace keeps CR LF")
        << QByteArray("[RemoteSocket]\r\nLocalPort=5\r\nRemotePort=6\r\n") << one
        << QByteArray("[RemoteSocket]\r\nLocalPort=1\r\nRemotePort=6\r\n");
    // The header stays byte for byte. The key keeps its small letters, but the blanks around it
    // and the quotes of the old value go, as the line is written anew.
    QTest::newRow("replace keeps the key's spelling")
        << QByteArray("[ remotesocket ]\n \tlocalport = \"5\" \n") << one
        << QByteArray("[ remotesocket ]\nlocalport=1\n");
    // The new line goes after the last key and not at the end of the section, so the blank line
    // and the comment stay next to the header they lead up to.
    QTest::newRow("append after the section's last key")
        << QByteArray("[RemoteSocket]\nRemotePort=6\n\n; next\n[Other]\nLocalPort=9\n") << one
        << QByteArray(
               "[RemoteSocket]\nRemotePort=6\nLocalPort=1\n\n; next\n[Other]\nLocalPort=9\n");
    // A commented key is not a key, so the new line goes directly below the header.
    QTest::newRow("append to a section without keys")
        << QByteArray("[RemoteSocket]\n;LocalPort=5\n\n[Other]\n") << one
        << QByteArray("[RemoteSocket]\nLocalPort=1\n;LocalPort=5\n\n[Other]\n");
    // The break added after the last line and the one that ends the new line are both LF, even
    // though the file uses CR LF.
    QTest::newRow("append at the end without final newline")
        << QByteArray("[RemoteSocket]\r\nRemotePort=6") << one
        << QByteArray("[RemoteSocket]\r\nRemotePort=6\nLocalPort=1\n");
    // Only the first is changed. Readers take the first as well, so the new value is the one read
    // back.
    QTest::newRow("first of duplicate keys")
        << QByteArray("[RemoteSocket]\nLocalPort=5\nLocalPort=7\n") << one
        << QByteArray("[RemoteSocket]\nLocalPort=1\nLocalPort=7\n");
    // The search ends with the first section of that name: the key is added there although the
    // second section has one.
    QTest::newRow("first of duplicate sections")
        << QByteArray("[RemoteSocket]\nA=1\n[RemoteSocket]\nLocalPort=7\n") << one
        << QByteArray("[RemoteSocket]\nA=1\nLocalPort=1\n[RemoteSocket]\nLocalPort=7\n");
    // A line above the first header belongs to no section, so it is neither matched nor changed.
    QTest::newRow("key before any section")
        << QByteArray("LocalPort=5\n[RemoteSocket]\n") << one
        << QByteArray("LocalPort=5\n[RemoteSocket]\nLocalPort=1\n");
    QTest::newRow("empty value") << QByteArray("[RemoteSocket]\nLocalPort=5\n") << QString()
                                 << QByteArray("[RemoteSocket]\nLocalPort=\n");
    // A break kept in the value would start a new line in the file, which could then be read as a
    // key or a header. Without the breaks the three letters join to abc.
    QTest::newRow("line breaks dropped")
        << QByteArray("[RemoteSocket]\nLocalPort=5\nRemotePort=6\n")
        << QStringLiteral("a\r\nb\nc\r")
        << QByteArray("[RemoteSocket]\nLocalPort=abc\nRemotePort=6\n");
    // The literal is split because the e after \x9F would be read as part of the escape.
    QTest::newRow("UTF-8") << QByteArray() << QStringLiteral("Gr\u00FC\u00DFe")
                           << QByteArray("[RemoteSocket]\nLocalPort=Gr\xC3\xBC\xC3\x9F"
                                         "e\n");
}

void TestIniFile::writeString() {
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    writeBytes(settingsPath(), before);
    TIniFile(settingsPath()).WriteString(kSection, QStringLiteral("LocalPort"), value);

    QCOMPARE(readBytes(settingsPath()), after);
}

// Two keys exist and two are missing. LocalPort and RemoteHost are replaced where they stand, each
// with its own line end, and RemotePort and ShowHex follow RemoteHost, the section's last key. The
// LocalPort of Other, the junk line and the bytes that are not UTF-8 must come through unchanged.
void TestIniFile::foreignContentSurvivesASave() {
    writeBytes(settingsPath(), QByteArray("; relay settings\r\n"
                                          "[Other]\r\n"
                                          "LocalPort=1\r\n"
                                          "\r\n"
                                          "[RemoteSocket]\r\n"
                                          "localport = 100\r\n"
                                          "; keep me\n"
                                          "junk line without equals\n"
                                          "\x01\x02\xFF\n"
                                          "RemoteHost=old.example\r\n"
                                          "\n"
                                          "[Tail]\n"
                                          "Key=Value"));
    // Mode 0640, which the save has to carry over.
    QVERIFY(QFile::setPermissions(settingsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ReadGroup));

    WriteRelaySettings(settingsPath(), {5000, 6000, QStringLiteral("new.example"), false});

    QCOMPARE(readBytes(settingsPath()), QByteArray("; relay settings\r\n"
                                                   "[Other]\r\n"
                                                   "LocalPort=1\r\n"
                                                   "\r\n"
                                                   "[RemoteSocket]\r\n"
                                                   "localport=5000\r\n"
                                                   "; keep me\n"
                                                   "junk line without equals\n"
                                                   "\x01\x02\xFF\n"
                                                   "RemoteHost=new.example\r\n"
                                                   "RemotePort=6000\n"
                                                   "ShowHex=0\n"
                                                   "\n"
                                                   "[Tail]\n"
                                                   "Key=Value"));
    // Qt also reports what the current user may do. Those flags depend on who runs the test, so
    // they are masked out.
    QCOMPARE(QFile::permissions(settingsPath()) &
                 ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    QCOMPARE(entriesOf(folderPath()), QStringList{QStringLiteral("Brivane.ini")});
}

void TestIniFile::eachWriteReadsTheFileAfresh() {
    TIniFile ini(settingsPath());
    ini.WriteString(kSection, QStringLiteral("A"), QStringLiteral("1"));
    // Stands for an edit by another program between two writes through the same object. If the
    // object wrote back content it had kept, B would be lost.
    writeBytes(settingsPath(), QByteArray("[RemoteSocket]\nA=1\nB=edited\n"));
    ini.WriteString(kSection, QStringLiteral("C"), QStringLiteral("3"));

    QCOMPARE(readBytes(settingsPath()), QByteArray("[RemoteSocket]\nA=1\nB=edited\nC=3\n"));
    QCOMPARE(ini.ReadString(kSection, QStringLiteral("B"), QString()), QStringLiteral("edited"));
}

// The window's thread and the relay's thread save into one file at the same time: neither save
// undoes the other, so every key either wrote holds the last value written to it.
void TestIniFile::savesFromTwoThreadsKeepEveryKey() {
    constexpr int kSaves = 1000;
    const std::array<QString, 2> savers{QStringLiteral("Window"), QStringLiteral("Relay")};
    // One element for each thread, so neither needs a lock; they are read after both joins.
    std::array<QString, 2> failures;
    // Each thread has a TIniFile of its own, so the two share nothing but the file.
    const auto save = [this, &savers, &failures](std::size_t saver) {
        TIniFile ini(settingsPath());
        // An exception that left the function of a std::thread would end the whole process, so the
        // message is kept for the check below.
        try {
            // Each save writes a key of its own, such as Window0, and the shared counter key
            // Window. The numbered keys show a save that was undone, the counter an older value
            // that came back.
            for (int index = 0; index < kSaves; ++index)
                ini.WriteStrings(
                    kSection, {{savers.at(saver) + QString::number(index), QString::number(index)},
                               {savers.at(saver), QString::number(index)}});
        } catch (const EIniFileException& error) {
            failures.at(saver) = error.message();
        }
    };
    std::thread window(save, 0);
    std::thread relay(save, 1);
    window.join();
    relay.join();

    // Checked before the content, so that a save that threw is reported with its message and not
    // as a missing key.
    QCOMPARE(failures, (std::array<QString, 2>{}));
    const IniSnapshot saved(settingsPath());
    // For each saver the counter must hold 999, the last index, and all of its 1000 numbered keys
    // must be there.
    for (const QString& saver : savers) {
        QCOMPARE(saved.ReadString(kSection, saver, QString()), QString::number(kSaves - 1));
        for (int index = 0; index < kSaves; ++index)
            QCOMPARE(saved.ReadString(kSection, saver + QString::number(index), QString()),
                     QString::number(index));
    }
}

void TestIniFile::readString_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("value");

    const QString fallback = QStringLiteral("fallback");
    QTest::newRow("plain") << QByteArray("[RemoteSocket]\nRemoteHost=a.example\n")
                           << QStringLiteral("a.example");
    QTest::newRow("letter case of names")
        << QByteArray("[REMOTESOCKET]\nremotehost=a.example\n") << QStringLiteral("a.example");
    // Blanks go around the section name, the key and the value; the one inside the value stays.
    QTest::newRow("blanks around names and value")
        << QByteArray("  [ \tRemoteSocket ]  \n \t RemoteHost \t=  a b \t\n")
        << QStringLiteral("a b");
    // Blanks outside the quotes go first, then the quotes themselves, so quoting is the way to
    // keep blanks at the ends of a value.
    QTest::newRow("double quotes")
        << QByteArray("[RemoteSocket]\nRemoteHost= \" a \" \n") << QStringLiteral(" a ");
    QTest::newRow("single quotes")
        << QByteArray("[RemoteSocket]\nRemoteHost='a'\n") << QStringLiteral("a");
    QTest::newRow("one pair of quotes only")
        << QByteArray("[RemoteSocket]\nRemoteHost=\"\"a\"\"\n") << QStringLiteral("\"a\"");
    // The two ends must have the same kind of quote; otherwise both characters belong to the
    // value.
    QTest::newRow("unmatched quote")
        << QByteArray("[RemoteSocket]\nRemoteHost=\"a'\n") << QStringLiteral("\"a'");
    // The first equals sign ends the key, and later ones are part of the value.
    QTest::newRow("equals sign in value")
        << QByteArray("[RemoteSocket]\nRemoteHost=a=b\n") << QStringLiteral("a=b");
    QTest::newRow("comment lines")
        << QByteArray("[RemoteSocket]\n;RemoteHost=a\n  ; RemoteHost=b\nRemoteHost=c\n")
        << QStringLiteral("c");
    QTest::newRow("duplicate keys")
        << QByteArray("[RemoteSocket]\nRemoteHost=a\nREMOTEHOST=b\n") << QStringLiteral("a");
    QTest::newRow("duplicate sections")
        << QByteArray("[RemoteSocket]\nRemoteHost=a\n[RemoteSocket]\nRemoteHost=b\n")
        << QStringLiteral("a");
    // Only the first section of a name is searched, which matches where WriteString adds a key.
    QTest::newRow("key only in a later duplicate section")
        << QByteArray("[RemoteSocket]\nA=1\n[RemoteSocket]\nRemoteHost=b\n") << fallback;
    QTest::newRow("CR LF") << QByteArray("[RemoteSocket]\r\nRemoteHost=a\r\n")
                           << QStringLiteral("a");
    QTest::newRow("no final newline")
        << QByteArray("[RemoteSocket]\nRemoteHost=a") << QStringLiteral("a");
    // A key without a value is found, so it gives an empty string and not the fallback.
    QTest::newRow("present but empty") << QByteArray("[RemoteSocket]\nRemoteHost=\n") << QString();
    QTest::newRow("empty quotes") << QByteArray("[RemoteSocket]\nRemoteHost=\"\"\n") << QString();
    QTest::newRow("UTF-8") << QByteArray("[RemoteSocket]\nRemoteHost=h\xC3\xB6st\n")
                           << QStringLiteral("h\u00F6st");
    QTest::newRow("key in another section")
        << QByteArray("[Other]\nRemoteHost=a\n[RemoteSocket]\nLocalPort=1\n") << fallback;
    QTest::newRow("key before any section")
        << QByteArray("RemoteHost=a\n[RemoteSocket]\n") << fallback;
    QTest::newRow("missing section") << QByteArray("RemoteHost=a\n") << fallback;
    QTest::newRow("empty file") << QByteArray() << fallback;
}

void TestIniFile::readString() {
    QFETCH(QByteArray, content);
    QFETCH(QString, value);

    writeBytes(settingsPath(), content);
    const QString read =
        TIniFile(settingsPath())
            .ReadString(kSection, QStringLiteral("RemoteHost"), QStringLiteral("fallback"));
    QCOMPARE(read, value);
}

void TestIniFile::longValueIsCut() {
    // 2051 bytes, of which the first 2047 are read: all 2046 letters a and the b. The different
    // letters at the end show exactly where the cut falls.
    const QByteArray value = QByteArray(2046, 'a') + "bcdef";
    writeBytes(settingsPath(), "[RemoteSocket]\nRemoteHost=" + value + "\n");

    QCOMPARE(TIniFile(settingsPath()).ReadString(kSection, QStringLiteral("RemoteHost"), QString()),
             QString::fromLatin1(value.first(2047)));
}

void TestIniFile::readRelaySettings_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("localPort");
    QTest::addColumn<bool>("showHex");

    // The lines also serve as the name of the row, so a failure shows the input.
    const auto row = [](const char* lines, int localPort, bool showHex) {
        QTest::newRow(lines) << QByteArray(lines) << localPort << showHex;
    };
    // 0x5BA4 is 5 * 4096 + 11 * 256 + 10 * 16 + 4 = 23460. A dollar sign, as in the next row,
    // marks hexadecimal too.
    row("LocalPort=0x5BA4\nShowHex=0\n", 23460, false);
    // ShowHex is true for the number 1 only: 2 here and -1 in the next row are valid numbers and
    // give false.
    row("LocalPort=$5BA4\nShowHex=2\n", 23460, false);
    // A leading zero does not mean octal: 023460 is read as decimal.
    row("LocalPort=023460\nShowHex=-1\n", 23460, false);
    // Reading does not check the range of a port: -1 here and 70000 in the next row come back as
    // they stand, so a caller must be ready for them.
    row("LocalPort=-1\nShowHex=01\n", -1, true);
    row("LocalPort=70000\nShowHex=$1\n", 70000, true);
    row("LocalPort=1234\nShowHex=1\n", 1234, true);
    // One more than the largest 32-bit int. A value that is no number, or too large for one, gives
    // the default, which is true for ShowHex.
    row("LocalPort=2147483648\nShowHex=yes\n", 23460, true);
    row("LocalPort=12 34\nShowHex=\n", 23460, true);
    row("LocalPort=abc\n", 23460, true);
    row("LocalPort=\n", 23460, true);
}

void TestIniFile::readRelaySettings() {
    QFETCH(QByteArray, lines);
    QFETCH(int, localPort);
    QFETCH(bool, showHex);

    // RemotePort is the same in each row, hexadecimal 10 = 16, and RemoteHost is absent, so a bad
    // LocalPort must not disturb the first or the default of the second.
    writeBytes(settingsPath(), "[RemoteSocket]\nRemotePort=$10\n" + lines);
    const RelaySettings settings = ReadRelaySettings(settingsPath());

    QCOMPARE(settings.localPort, localPort);
    QCOMPARE(settings.showHex, showHex);
    QCOMPARE(settings.remotePort, 16);
    QCOMPARE(settings.remoteHost, QStringLiteral("forward.example"));
}

// An empty host is a setting of its own; only a missing key gives the default host.
void TestIniFile::emptyRemoteHostStaysEmpty() {
    writeBytes(settingsPath(), "[RemoteSocket]\nRemoteHost=\n");

    QCOMPARE(ReadRelaySettings(settingsPath()).remoteHost, QString());
}

void TestIniFile::missingFileGivesDefaultsAndStaysMissing() {
    const RelaySettings settings = ReadRelaySettings(settingsPath());

    QCOMPARE(settings.localPort, 23460);
    QCOMPARE(settings.remotePort, 23460);
    QCOMPARE(settings.remoteHost, QStringLiteral("forward.example"));
    QCOMPARE(settings.showHex, true);
    // Reading must not create the file.
    QVERIFY(entriesOf(folderPath()).isEmpty());
}

void TestIniFile::readOnlyFileIsNotWritten() {
    const QByteArray content("[RemoteSocket]\nLocalPort=1\n");
    writeBytes(settingsPath(), content);
    const QFileDevice::Permissions readOnly =
        QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(settingsPath(), readOnly));
    // Read back instead of reusing readOnly, since permissions also reports flags for the current
    // user.
    const QFileDevice::Permissions modeBefore = QFile::permissions(settingsPath());

    // Replacing a file needs write access to its folder, which the test has. The refusal must
    // therefore come from the file's own mode.
    QCOMPARE(failureOf([this] {
                 WriteRelaySettings(settingsPath(), {5, 6, QStringLiteral("h"), false});
             }),
             QStringLiteral("Unable to write to ") + settingsPath());
    QCOMPARE(readBytes(settingsPath()), content);
    QCOMPARE(QFile::permissions(settingsPath()), modeBefore);
    QCOMPARE(entriesOf(folderPath()), QStringList{QStringLiteral("Brivane.ini")});
}

// A folder under a regular file cannot be made even by root, so these hold whoever runs them.
void TestIniFile::unwritableFolder_data() {
    QTest::addColumn<QString>("folder");

    QTest::newRow("under a regular file") << QStringLiteral("plain");
    QTest::newRow("missing folder") << QStringLiteral("missing");
}

// The save must fail with the full path in its message, create no folder on the way, and leave the
// regular file as it was.
void TestIniFile::unwritableFolder() {
    QFETCH(QString, folder);

    writeBytes(m_dir->filePath(QStringLiteral("plain")), "x");
    const QString path = m_dir->filePath(folder + QStringLiteral("/Brivane.ini"));

    QCOMPARE(failureOf([&path] { WriteRelaySettings(path, RelaySettings()); }),
             QStringLiteral("Unable to write to ") + path);
    QCOMPARE(entriesOf(folderPath()), QStringList{QStringLiteral("plain")});
    QCOMPARE(readBytes(m_dir->filePath(QStringLiteral("plain"))), QByteArray("x"));
}

void TestIniFile::junkContent() {
    QRandomGenerator random(20240611);
    QByteArray junk(qsizetype{64} * 1024, '\0');
    // fillRange works in 32-bit words: 65536 / 4 = 16384 of them fill the buffer exactly. The
    // fixed seed keeps the junk the same in each run.
    random.fillRange(reinterpret_cast<quint32*>(junk.data()), junk.size() / 4);
    // Adds a line of a million equals signs, then a zero byte and broken UTF-8, and ends without a
    // line break. The length 5 keeps the leading zero byte in the block.
    junk += QByteArray(qsizetype{1024} * 1024, '=') + QByteArray("\0\xC3(\xFF\xFE", 5) +
            "; no final newline";
    writeBytes(settingsPath(), junk);

    const RelaySettings read = ReadRelaySettings(settingsPath());
    QCOMPARE(read.localPort, 23460);
    QCOMPARE(read.remotePort, 23460);
    QCOMPARE(read.remoteHost, QStringLiteral("forward.example"));
    QCOMPARE(read.showHex, true);

    WriteRelaySettings(settingsPath(), {1, 2, QStringLiteral("h"), false});
    // All the junk stays byte for byte. Since it has no final line break, one is added before the
    // new section.
    QCOMPARE(readBytes(settingsPath()), junk + "\n"
                                               "[RemoteSocket]\n"
                                               "LocalPort=1\n"
                                               "RemotePort=2\n"
                                               "RemoteHost=h\n"
                                               "ShowHex=0\n");
}

void TestIniFile::writeKeepsTheFileMode_data() {
    QTest::addColumn<int>("mode");

    QTest::newRow("0600: a file that holds a secret") << 0600;
    QTest::newRow("0640") << 0640;
    // Group write is a bit that the common umask 022 takes from a new file, so this row shows that
    // the mode is set on purpose and not left to the umask.
    QTest::newRow("0664") << 0664;
}

// A write replaces the file with a new one, which takes the old file's mode: a settings file
// narrowed to its user stays so.
void TestIniFile::writeKeepsTheFileMode() {
    QFETCH(int, mode);
    writeBytes(settingsPath(), "[RemoteSocket]\nLocalPort=5\n");
    // Set with chmod, which the umask does not affect, so the file has exactly this mode before
    // the write.
    QCOMPARE(::chmod(QFile::encodeName(settingsPath()).constData(), static_cast<mode_t>(mode)), 0);

    TIniFile(settingsPath())
        .WriteString(kSection, QStringLiteral("LocalPort"), QStringLiteral("1"));

    QCOMPARE(readBytes(settingsPath()), QByteArray("[RemoteSocket]\nLocalPort=1\n"));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(settingsPath()).constData(), &status), 0);
    // The mask drops the file type but keeps the set-user, set-group and sticky bits, so that none
    // of these may appear either.
    QCOMPARE(static_cast<int>(status.st_mode & 07777), mode);
}

void TestIniFile::withoutKey_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // Only the named section is concerned: the Token of Other stays.
    QTest::newRow("the key's line goes, every other stays")
        << QByteArray("; lab\n[Control]\nEnabled=1\nToken=abc\nPort=0\n[Other]\nToken=x\n")
        << QByteArray("; lab\n[Control]\nEnabled=1\nPort=0\n[Other]\nToken=x\n");
    QTest::newRow("CR LF and no final line break")
        << QByteArray("[Control]\r\nToken=abc\r\nEnabled=1\r\n[Other]\r\nA=1")
        << QByteArray("[Control]\r\nEnabled=1\r\n[Other]\r\nA=1");
    // The removed line has no break to take with it; the line before keeps its own.
    QTest::newRow("last line without a line break")
        << QByteArray("[Control]\nEnabled=1\nToken=abc") << QByteArray("[Control]\nEnabled=1\n");
    QTest::newRow("names in any case, with blanks")
        << QByteArray("[ control ]\n \ttoken = \"abc\"\nEnabled=1\n")
        << QByteArray("[ control ]\nEnabled=1\n");
    // Here every duplicate goes, in later sections of the same name too, whereas WriteString
    // changes only the first. A value left in a line that readers skip would still be handed on.
    QTest::newRow("duplicates that readers skip go too")
        << QByteArray("[Control]\nToken=a\nToken=b\n[Other]\n[Control]\nToken=c\nPort=1\n")
        << QByteArray("[Control]\n[Other]\n[Control]\nPort=1\n");
    // The key must match as a whole, so TokenFile is not taken for Token.
    QTest::newRow("a commented line and a key of another name stay")
        << QByteArray("[Control]\n;Token=abc\nTokenFile=/x\n")
        << QByteArray("[Control]\n;Token=abc\nTokenFile=/x\n");
    QTest::newRow("a key before any section stays")
        << QByteArray("Token=abc\n[Control]\n") << QByteArray("Token=abc\n[Control]\n");
}

// The bytes of a settings file handed on without one key: its value goes with every line that
// holds it, and nothing else changes.
void TestIniFile::withoutKey() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    QCOMPARE(IniWithoutKey(before, QStringLiteral("Control"), QStringLiteral("Token")), after);
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
