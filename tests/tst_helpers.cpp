/*
 * Checks the text, time, title and folder helpers of common/ against tables of inputs and expected
 * results. A function whose name ends in _data fills the rows, and Qt Test then runs the function
 * of the same name once for each row, which takes its columns with QFETCH. Two tests have no
 * table: one compares the line count of pseudo-random blocks with a plain count, the other matches
 * the suffix of the current time against a pattern. The XDG test changes the environment of the
 * whole process and puts it back before it compares anything.
 */
#include "common/ApplicationTitle.h"
#include "common/BlockText.h"
#include "common/HexText.h"
#include "common/TimeSuffix.h"
#include "common/XdgFolders.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

class tst_Helpers : public QObject {
    Q_OBJECT

private slots:
    void hexText_data();
    void hexText();
    void blockText_data();
    void blockText();
    void blockLineCount_data();
    void blockLineCount();
    void blockLineCountAtEveryDensity();
    void timeSuffix_data();
    void timeSuffix();
    void timeSuffixNow();
    void timeSeparator_data();
    void timeSeparator();
    void defaultApplicationTitle_data();
    void defaultApplicationTitle();
    void xdgBaseFolder_data();
    void xdgBaseFolder();
};

void tst_Helpers::hexText_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("hex");
    QTest::newRow("empty") << QByteArray() << QString();
    // Ten bytes that hold each of the sixteen digits: the leading 00 must stay two digits, and
    // letters come out in upper case.
    QTest::newRow("every digit") << QByteArray::fromHex("000123456789abcdefff")
                                 << QStringLiteral("000123456789ABCDEFFF");
    // The length 4 is given because the constructor would otherwise end the block at its zero
    // byte.
    QTest::newRow("zero byte and line breaks")
        << QByteArray("a\0\r\n", 4) << QStringLiteral("61000D0A");
}

void tst_Helpers::hexText() {
    QFETCH(QByteArray, block);
    QFETCH(QString, hex);
    QCOMPARE(HexText(block), hex);
}

void tst_Helpers::blockText_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ascii") << QByteArray("hello") << QStringLiteral("hello");
    QTest::newRow("utf-8") << QByteArray("设备") << QStringLiteral("设备");
    QTest::newRow("stops at zero byte") << QByteArray("ab\0cd", 5) << QStringLiteral("ab");
    QTest::newRow("zero byte first") << QByteArray("\0cd", 3) << QString();
    // The literal is split because "\xffb" would be read as one hexadecimal escape. 0xFF cannot
    // occur in UTF-8, so it becomes one U+FFFD and the letters around it stay.
    QTest::newRow("invalid utf-8") << QByteArray("a\xff"
                                                 "b")
                                   << QStringLiteral("a\uFFFDb");
    QTest::newRow("line breaks kept")
        << QByteArray("a\r\nb\rc\nd") << QStringLiteral("a\r\nb\rc\nd");
}

void tst_Helpers::blockText() {
    QFETCH(QByteArray, block);
    QFETCH(QString, text);
    QCOMPARE(BlockText(block), text);
}

void tst_Helpers::blockLineCount_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<qsizetype>("lines");
    QByteArray everyValue;
    // Starts at 1: a zero byte would end the text, and nothing after it would count.
    for (int value = 1; value < 256; ++value)
        everyValue += static_cast<char>(value);
    // The count is the number of breaks plus one, so even an empty block has one line.
    QTest::newRow("empty") << QByteArray() << qsizetype{1};
    QTest::newRow("no break") << QByteArray("hello") << qsizetype{1};
    QTest::newRow("one LF") << QByteArray("\n") << qsizetype{2};
    QTest::newRow("a run of LFs") << QByteArray(17, '\n') << qsizetype{18};
    // CR LF is one break, the lone CR another and the LF a third: 3 + 1 = 4.
    QTest::newRow("LF, CR LF, lone CR") << QByteArray("a\r\nb\rc\nd") << qsizetype{4};
    QTest::newRow("CR last") << QByteArray("ab\r") << qsizetype{2};
    // The first CR stands alone and the second pairs with the LF: 2 + 1 = 3.
    QTest::newRow("CR CR LF") << QByteArray("\r\r\n") << qsizetype{3};
    QTest::newRow("nothing after a zero byte") << QByteArray("a\n\0\n\n", 5) << qsizetype{2};
    // 0x8A and 0x8D are LF and CR with the top bit set, and 0x09, 0x0B and 0x0E are their
    // neighbours. A search that tests several bytes at once could mistake them for breaks; only
    // the one real LF counts.
    QTest::newRow("high-bit look-alikes")
        << QByteArray("\x8a\x8a\n\x8a\x0b\x09\x8d\x0e") << qsizetype{2};
    // LF once, and CR (0x0D) before 0x0E: a lone one.
    QTest::newRow("every byte value") << everyValue << qsizetype{3};
}

void tst_Helpers::blockLineCount() {
    QFETCH(QByteArray, block);
    QFETCH(qsizetype, lines);
    QCOMPARE(BlockLineCount(block), lines);
}

// Breaks are found by a search where they are sparse and byte by byte where they are dense:
// blocks of every density and length, against a byte-by-byte count.
void tst_Helpers::blockLineCountAtEveryDensity() {
    // CR, bytes that resemble a break and plain ones. There is no zero byte among them, so the
    // count covers the whole block, and no LF, which comes only from the draw below.
    const QByteArray others("\r\x8a\x0b\x8d a\xff");
    // The fixed seed gives the same blocks in each run, so a failure can be repeated.
    QRandomGenerator generator(7);
    for (int round = 0; round < 3000; ++round) {
        // The share of LFs; CRs come on top of it. At 1 in a hundred, about 14 bytes in a hundred
        // are still CRs, one in seven of the others.
        const int breaksInHundred = QList<int>{1, 10, 60, 97}.at(round % 4);
        // 1 to 699 bytes, as the upper bound is excluded. The loop below sets every byte, so none
        // is read uninitialized.
        QByteArray block(generator.bounded(1, 700), Qt::Uninitialized);
        for (char& byte : block)
            byte = generator.bounded(100) < breaksInHundred
                       ? '\n'
                       : others.at(generator.bounded(static_cast<int>(others.size())));
        // Starts at 1 for the line that no break ends. In a CR LF pair the LF is counted and the
        // CR is not; a CR at the very end has no next byte, so the size is tested before that byte
        // is read.
        qsizetype expected = 1;
        for (qsizetype at = 0; at < block.size(); ++at)
            if (block[at] == '\n' ||
                (block[at] == '\r' && (at + 1 == block.size() || block[at + 1] != '\n')))
                ++expected;
        QCOMPARE(BlockLineCount(block), expected);
    }
}

void tst_Helpers::timeSuffix_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("two digits everywhere")
        << QDateTime(QDate(2026, 3, 5), QTime(4, 7, 9)) << QStringLiteral(":")
        << QStringLiteral(" 03-05 04:07:09");
    QTest::newRow("end of year, 24-hour clock")
        << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58)) << QStringLiteral(":")
        << QStringLiteral(" 12-31 23:59:58");
    // The separator goes between the parts of the time only; the date keeps its hyphen.
    QTest::newRow("locale separator") << QDateTime(QDate(2026, 1, 2), QTime(13, 0, 0))
                                      << QStringLiteral(".") << QStringLiteral(" 01-02 13.00.00");
}

void tst_Helpers::timeSuffix() {
    QFETCH(QDateTime, time);
    QFETCH(QString, separator);
    QFETCH(QString, suffix);
    QCOMPARE(TimeSuffix(time, separator), suffix);
}

void tst_Helpers::timeSuffixNow() {
    const QString separator = TimeSeparatorOf(QLocale::system());
    // Both %1 are replaced. The separator is escaped because an unescaped dot, as Finnish has,
    // would match any character.
    const QString pattern = QStringLiteral("^ \\d\\d-\\d\\d \\d\\d%1\\d\\d%1\\d\\d$")
                                .arg(QRegularExpression::escape(separator));
    QVERIFY2(QRegularExpression(pattern).match(TimeSuffix()).hasMatch(), qPrintable(TimeSuffix()));
}

void tst_Helpers::timeSeparator_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("separator");
    QTest::newRow("C") << QLocale::c() << QStringLiteral(":");
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                             << QStringLiteral(":");
    QTest::newRow("Finnish") << QLocale(QLocale::Finnish, QLocale::Finland) << QStringLiteral(".");
}

void tst_Helpers::timeSeparator() {
    QFETCH(QLocale, locale);
    QFETCH(QString, separator);
    QCOMPARE(TimeSeparatorOf(locale), separator);
}

void tst_Helpers::defaultApplicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    // The folder goes, the name ends at its first dot, and what is left gets one capital followed
    // by small letters.
    QTest::newRow("upper case") << QStringLiteral("/opt/TOOL.EXE") << QStringLiteral("Tool");
    QTest::newRow("first dot") << QStringLiteral("My.Tool.exe") << QStringLiteral("My");
    QTest::newRow("this program") << QStringLiteral("/work/build/tcp-device-relay")
                                  << QStringLiteral("Tcp-device-relay");
    // Nothing stands before the first dot, so the title is empty.
    QTest::newRow("dot first") << QStringLiteral("/x/.hidden") << QString();
}

void tst_Helpers::defaultApplicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(DefaultApplicationTitle(path), title);
}

void tst_Helpers::xdgBaseFolder_data() {
    // Null for a variable that is unset.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("folder");
    const QString home = QStringLiteral("/home/tester");
    const QString belowHome = QStringLiteral("/home/tester/.config");
    QTest::newRow("absolute") << QStringLiteral("/srv/conf") << home << QStringLiteral("/srv/conf");
    QTest::newRow("absolute, cleaned")
        << QStringLiteral("/srv//conf/../conf/") << home << QStringLiteral("/srv/conf");
    QTest::newRow("unset") << QString() << home << belowHome;
    QTest::newRow("empty") << QStringLiteral("") << home << belowHome;
    QTest::newRow("relative, ignored") << QStringLiteral("conf") << home << belowHome;
    QTest::newRow("dot, ignored") << QStringLiteral("./conf") << home << belowHome;
    QTest::newRow("home with a trailing slash")
        << QString() << QStringLiteral("/home/tester/") << belowHome;
}

// HOME unset or relative falls back to the password database, which the test cannot choose:
// it only has to give an absolute folder.
void tst_Helpers::xdgBaseFolder() {
    QFETCH(QString, value);
    QFETCH(QString, home);
    QFETCH(QString, folder);
    const QByteArray savedValue = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so this flag
    // decides below whether to set the variable again or remove it.
    const bool hadValue = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    if (value.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", value.toUtf8());
    qputenv("HOME", home.toUtf8());
    const QString chosen = XdgBaseFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
    // With a relative HOME the second call cannot build its folder from HOME.
    qputenv("HOME", QByteArray("relative/home"));
    const QString withoutHome = XdgBaseFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
    // The environment is restored before the first comparison: a failed QCOMPARE returns at once
    // and would leave the changed variables to the rows that follow.
    qputenv("HOME", savedHome);
    if (hadValue)
        qputenv("XDG_CONFIG_HOME", savedValue);
    else
        qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(chosen, folder);
    // An absolute value is taken without regard to HOME, so both calls must agree.
    if (QDir::isAbsolutePath(value))
        QCOMPARE(withoutHome, folder);
    else
        QVERIFY2(QDir::isAbsolutePath(withoutHome) &&
                     withoutHome.endsWith(QStringLiteral("/.config")),
                 qPrintable(withoutHome));
}

// Runs the tests without an application object.
QTEST_APPLESS_MAIN(tst_Helpers)
#include "tst_helpers.moc"
