/*
 * Checks conversions between text and 32-bit integers in both directions. The two tables hold
 * texts and values, and Qt Test runs the matching test function once for each row. One table
 * drives ParseIntegerText, which reports bad text by an empty result; StrToInt, which throws
 * instead, is tried on one bad text and on good ones. IntToStr is checked by its text and by
 * reading that text back.
 */
#include "common/Failure.h"
#include "settings/IntegerText.h"

#include <QTest>
#include <limits>

class TestIntegerText : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a table with its test by name, so a renamed slot needs its _data slot renamed
    // too.
    void parse_data();
    void parse();
    void strToIntFailureNamesTheText();
    void strToIntGivesTheValue();
    void intToStr_data();
    void intToStr();
};

void TestIntegerText::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<int>("value");

    const int min = std::numeric_limits<qint32>::min();
    const int max = std::numeric_limits<qint32>::max();
    // The text doubles as the row's name, so a failure shows the input itself.
    const auto usable = [](const char* text, int value) {
        QTest::newRow(text) << QString::fromUtf8(text) << true << value;
    };
    // These rows need a name of their own, as some texts are empty or unprintable. The 0 is a
    // filler that parse() doesn't compare.
    const auto unusable = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << false << 0;
    };

    usable("23460", 23460);
    usable("0", 0);
    usable("   23460", 23460);
    usable(" -1", -1);
    usable("-1", -1);
    usable("+7", 7);
    usable("-0", 0);
    usable("023460", 23460);
    // 5 * 4096 + 11 * 256 + 10 * 16 + 4 = 23460.
    usable("$5BA4", 23460);
    usable("0x5BA4", 23460);
    usable("0X5ba4", 23460);
    usable("x1F", 31);
    usable("X1f", 31);
    usable("$abcdef", 0xabcdef);
    usable("$7FFFFFFF", max);
    // Hex fills all 32 bits, so the top bit becomes the sign; decimal 2147483648, the same number,
    // is refused below.
    usable("$80000000", min);
    usable("$FFFFFFFF", -1);
    usable("$00000000FF", 255);
    usable("-$10", -16);
    usable("+0x10", 16);
    // The pattern is already the minimum, whose negation doesn't fit in 32 bits, so the result
    // stays the minimum.
    usable("-$80000000", min);
    usable("2147483647", max);
    usable("-2147483648", min);
    usable("00000000000000000000000000001", 1);

    unusable("empty", QString());
    unusable("blanks only", QStringLiteral("   "));
    unusable("sign only", QStringLiteral("-"));
    // Blanks are accepted in front only.
    unusable("trailing blank", QStringLiteral("23460 "));
    unusable("blank after sign", QStringLiteral("- 1"));
    unusable("tab before digits", QStringLiteral("\t23460"));
    unusable("decimal point", QStringLiteral("1.5"));
    unusable("inner blank", QStringLiteral("12 34"));
    unusable("letters", QStringLiteral("abc"));
    unusable("hex digits without prefix", QStringLiteral("5BA4"));
    unusable("0x alone", QStringLiteral("0x"));
    unusable("$ alone", QStringLiteral("$"));
    unusable("sign after prefix", QStringLiteral("$-1"));
    unusable("plus minus", QStringLiteral("+-1"));
    unusable("double minus", QStringLiteral("--1"));
    unusable("decimal too big", QStringLiteral("2147483648"));
    unusable("decimal too small", QStringLiteral("-2147483649"));
    unusable("decimal far too big", QStringLiteral("99999999999999999999999"));
    unusable("hex 33 bits", QStringLiteral("$100000000"));
    unusable("hex far too big", QStringLiteral("$FFFFFFFFFFFFFFFFFFFF"));
    unusable("not hex digit", QStringLiteral("$5G"));
    // Digits in the Unicode sense are not enough: only ASCII ones count.
    unusable("full-width digits", QStringLiteral("\uFF11\uFF12"));
    unusable("arabic-indic digit", QStringLiteral("\u0661"));
    unusable("nul after digits", QStringLiteral("12") + QChar(u'\0'));
}

void TestIntegerText::parse() {
    QFETCH(QString, text);
    QFETCH(bool, usable);
    QFETCH(int, value);

    const std::optional<qint32> parsed = ParseIntegerText(text);
    // A mismatch returns from the function here, so the dereference below never meets an empty
    // optional.
    QCOMPARE(parsed.has_value(), usable);
    if (usable)
        QCOMPARE(*parsed, value);
}

void TestIntegerText::strToIntFailureNamesTheText() {
    try {
        StrToInt(QStringLiteral("12 34"));
        QFAIL("no ConversionError");
    } catch (const ConversionError& error) {
        QCOMPARE(error.message(), QStringLiteral("'12 34' is not a valid integer value"));
    }
}

void TestIntegerText::strToIntGivesTheValue() {
    QCOMPARE(StrToInt(QStringLiteral("$FFFFFFFF")), -1);
}

void TestIntegerText::intToStr_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0 << QStringLiteral("0");
    QTest::newRow("port") << 23460 << QStringLiteral("23460");
    QTest::newRow("negative") << -1 << QStringLiteral("-1");
    QTest::newRow("max") << std::numeric_limits<qint32>::max() << QStringLiteral("2147483647");
    QTest::newRow("min") << std::numeric_limits<qint32>::min() << QStringLiteral("-2147483648");
}

void TestIntegerText::intToStr() {
    QFETCH(int, value);
    QFETCH(QString, text);

    QCOMPARE(IntToStr(value), text);
    // The round trip includes the minimum, which has no positive counterpart in 32 bits.
    QCOMPARE(StrToInt(text), value);
}

QTEST_APPLESS_MAIN(TestIntegerText)
#include "tst_integertext.moc"
