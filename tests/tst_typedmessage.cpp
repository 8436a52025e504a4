/*
 * Runs the typed-message parser, the send history, the settings that store it and the window
 * place, and the rate meter directly, with no window. The parser and placement cases are tables: a
 * slot ending in _data fills rows, and the slot of the same name runs once for each. The other
 * slots are sequences in which later steps often rely on the state left by earlier ones. Refusals
 * are compared by message text, so wording and character positions are part of what is checked.
 * Settings cases work on a real file in a temporary folder.
 */
#include "common/SendHistory.h"
#include "common/TypedMessage.h"
#include "relay/RateMeter.h"
#include "settings/SendHistorySettings.h"
#include "settings/WindowPlacement.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened reads as empty, so the caller's comparison fails instead of this
// helper reporting anything.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so each call replaces the whole file; cases that write the
// same path several times depend on this. By default a failed check in here returns only from this
// helper: the failure is recorded, but the calling slot goes on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The message of the TypedMessageError the parse throws; empty when it throws none.
QString refusalOf(const QString& typed, MessageForm form) {
    try {
        // The parsed bytes are dropped because only the exception matters. Accepted input
        // therefore gives an empty string, which no expected refusal equals.
        ParseTypedMessage(typed, form);
    } catch (const TypedMessageError& error) {
        return error.message();
    }
    return {};
}

TypedEntry text(const QString& typed) {
    return {typed, MessageForm::Text};
}

} // namespace

// What a tester types to send by hand: its two forms, the history of what was sent, and the
// settings that keep the history and the connections window's place.
class tst_TypedMessage : public QObject {
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
    void sizeBound();
    void historyKeepsNewestDistinctEntries();
    void historyWalkReturnsToDraft();
    void historySurvivesTheSettingsFile();
    void historySectionOfJunk();
    void windowPlacement_data();
    void windowPlacement();
    void rateOverLastSeconds();
};

void tst_TypedMessage::parses_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<MessageForm>("form");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain text") << QStringLiteral("hello") << MessageForm::Text
                                << QByteArray("hello");
    // Typed backslashes are doubled in the C++ literal. The tester types a\r\n\tb\\c, and seven
    // bytes come out: a, CR, LF, tab, b, one backslash, c.
    QTest::newRow("every escape") << QStringLiteral("a\\r\\n\\tb\\\\c") << MessageForm::Text
                                  << QByteArray("a\r\n\tb\\c");
    // An escape takes exactly two digits: \x41B gives 0x41 and then the letter B, although B is a
    // hex digit too. The expected literal is split because C++ would read \x7fAB as one escape,
    // and its length is given because it starts with a zero byte.
    QTest::newRow("\\xHH either case")
        << QStringLiteral("\\x00\\xfF\\x7f\\x41B") << MessageForm::Text
        << QByteArray("\x00\xff\x7f"
                      "AB",
                      5);
    QTest::newRow("utf-8") << QStringLiteral("设备 1") << MessageForm::Text << QByteArray("设备 1");
    QTest::newRow("blanks kept in text")
        << QStringLiteral("  a ") << MessageForm::Text << QByteArray("  a ");
    QTest::newRow("hex") << QStringLiteral("48656C6c6F") << MessageForm::Hex << QByteArray("Hello");
    // Blanks are dropped before digits are paired, even inside a byte: the digits here are 00ff41,
    // so "4 1" becomes 0x41.
    QTest::newRow("hex with blanks anywhere")
        << QStringLiteral(" 00\tff 4 1 ") << MessageForm::Hex << QByteArray("\x00\xff\x41", 3);
}

void tst_TypedMessage::parses() {
    QFETCH(QString, typed);
    QFETCH(MessageForm, form);
    QFETCH(QByteArray, bytes);
    QCOMPARE(ParseTypedMessage(typed, form), bytes);
}

void tst_TypedMessage::refuses_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<MessageForm>("form");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("empty text") << QString() << MessageForm::Text << QStringLiteral("消息为空");
    // Blanks alone count as empty in hex, whereas in text they are content and are sent.
    QTest::newRow("blank hex") << QStringLiteral("  ") << MessageForm::Hex
                               << QStringLiteral("消息为空");
    // Five digits remain once the blank is dropped: 4, 8, 6, 5, 6.
    QTest::newRow("odd digit count") << QStringLiteral("48 656") << MessageForm::Hex
                                     << QStringLiteral("十六进制数字的个数是奇数");
    QTest::newRow("letter past F") << QStringLiteral("4G") << MessageForm::Hex
                                   << QStringLiteral("第 2 个字符：“G” 不是十六进制数字");
    // The leading 0 is a valid digit, so the refusal falls on the x. Positions count from 1.
    QTest::newRow("0x prefix") << QStringLiteral("0x41") << MessageForm::Hex
                               << QStringLiteral("第 2 个字符：“x” 不是十六进制数字");
    // The position given is that of the backslash, 3 here, not that of the letter after it. The \x
    // rows below follow the same rule.
    QTest::newRow("unknown escape") << QStringLiteral("ab\\q") << MessageForm::Text
                                    << QStringLiteral("第 3 个字符：未知的转义 \\q");
    QTest::newRow("backslash at the end")
        << QStringLiteral("ab\\") << MessageForm::Text
        << QStringLiteral("第 3 个字符：末尾的 \\ 后缺少转义字符");
    QTest::newRow("one digit after \\x")
        << QStringLiteral("\\x4") << MessageForm::Text
        << QStringLiteral("第 1 个字符：\\x 后需要两位十六进制数字");
    QTest::newRow("no digit after \\x")
        << QStringLiteral("a\\xZZ") << MessageForm::Text
        << QStringLiteral("第 2 个字符：\\x 后需要两位十六进制数字");
}

void tst_TypedMessage::refuses() {
    QFETCH(QString, typed);
    QFETCH(MessageForm, form);
    QFETCH(QString, refusal);
    QCOMPARE(refusalOf(typed, form), refusal);
}

// 1 MiB goes, in either form; a byte more is refused.
void tst_TypedMessage::sizeBound() {
    // Each 'a' becomes one byte, so the number of characters equals the number of bytes.
    const QString mebibyte(kMaxTypedMessageBytes, QLatin1Char('a'));
    QCOMPARE(ParseTypedMessage(mebibyte, MessageForm::Text).size(), kMaxTypedMessageBytes);
    QCOMPARE(refusalOf(mebibyte + QLatin1Char('a'), MessageForm::Text),
             QStringLiteral("消息超过 1 MiB"));
    QCOMPARE(refusalOf(mebibyte + QStringLiteral("\\x00"), MessageForm::Text),
             QStringLiteral("消息超过 1 MiB"));
    QString hex;
    // Three characters are typed for each byte, so the accepted hex text is three times as long as
    // the bound: the limit counts bytes produced, not characters typed.
    for (qsizetype i = 0; i < kMaxTypedMessageBytes; ++i)
        hex += QStringLiteral("A5 ");
    QCOMPARE(ParseTypedMessage(hex, MessageForm::Hex), QByteArray(kMaxTypedMessageBytes, '\xa5'));
    QCOMPARE(refusalOf(hex + QStringLiteral("00"), MessageForm::Hex),
             QStringLiteral("消息超过 1 MiB"));
}

void tst_TypedMessage::historyKeepsNewestDistinctEntries() {
    SendHistory history;
    QVERIFY(history.remember(text(QStringLiteral("a"))));
    // The form is part of an entry's identity, so the same text in hex is a second entry.
    QVERIFY(history.remember({QStringLiteral("a"), MessageForm::Hex}));
    QVERIFY(history.remember(text(QStringLiteral("b"))));
    // False here means that the entry is already the newest and nothing changes. Remembering an
    // older entry returns true and moves it to the front: b, hex a, text a becomes text a, b, hex
    // a.
    QVERIFY(!history.remember(text(QStringLiteral("b"))));
    QVERIFY(history.remember(text(QStringLiteral("a"))));
    QCOMPARE(history.entries(), QList<TypedEntry>({text(QStringLiteral("a")),
                                                   text(QStringLiteral("b")),
                                                   {QStringLiteral("a"), MessageForm::Hex}}));
    // Texts over the length limit, empty texts and texts with a line break are not remembered at
    // all.
    QVERIFY(!history.remember(text(QString(SendHistory::kMaxEntryChars + 1, QLatin1Char('x')))));
    QVERIFY(!history.remember(text(QString())));
    QVERIFY(!history.remember(text(QStringLiteral("pasted\nlines"))));
    // Twice as many distinct numbers as fit push out everything older, leaving the last number
    // first.
    for (int i = 0; i < 2 * SendHistory::kMaxEntries; ++i)
        history.remember(text(QString::number(i)));
    QCOMPARE(history.entries().size(), SendHistory::kMaxEntries);
    QCOMPARE(history.entries().constFirst(),
             text(QString::number(2 * SendHistory::kMaxEntries - 1)));
}

void tst_TypedMessage::historyWalkReturnsToDraft() {
    SendHistory history({text(QStringLiteral("new")), {QStringLiteral("00"), MessageForm::Hex}});
    QCOMPARE(history.newer(), std::nullopt);
    const TypedEntry draft = text(QStringLiteral("draft"));
    QCOMPARE(history.older(draft), text(QStringLiteral("new")));
    // The argument counts only on the step that starts a walk. Here it is ignored, and the draft
    // from the step before is what newer() gives back at the end.
    QCOMPARE(history.older(text(QStringLiteral("new"))),
             TypedEntry({QStringLiteral("00"), MessageForm::Hex}));
    // Stepping past the oldest entry gives nothing and leaves the walk where it was, so the next
    // newer() returns "new".
    QCOMPARE(history.older(draft), std::nullopt);
    QCOMPARE(history.newer(), text(QStringLiteral("new")));
    QCOMPARE(history.newer(), draft);
    QCOMPARE(history.newer(), std::nullopt);
    // A walk ended by an edit starts again at the newest entry.
    QCOMPARE(history.older(draft), text(QStringLiteral("new")));
    // Ending the walk also forgets its draft, so the next older() takes its own argument as the
    // new one.
    history.endWalk();
    QCOMPARE(history.older(text(QStringLiteral("edited"))), text(QStringLiteral("new")));
    QCOMPARE(history.newer(), text(QStringLiteral("edited")));
}

// Texts the settings file would otherwise change (blanks at the ends, quotes, "=", ";") come
// back as they were, and the rest of the file stays.
void tst_TypedMessage::historySurvivesTheSettingsFile() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Brivane.ini"));
    writeBytes(path, "; mine\n[RemoteSocket]\nLocalPort=1\n");
    const QList<TypedEntry> entries{text(QStringLiteral(" \"quoted\" = ;x 设备\\r\\n ")),
                                    {QStringLiteral("0D 0A"), MessageForm::Hex},
                                    text(QStringLiteral("'single'"))};
    WriteSendHistory(path, entries);
    QCOMPARE(ReadSendHistory(path), entries);
    // The message is wrapped in one pair of quotes that keeps its end blanks; inner quotes and
    // backslashes are stored as typed. Numbering starts at 1 with the newest entry.
    QVERIFY(readBytes(path).startsWith("; mine\n[RemoteSocket]\nLocalPort=1\n[SendHistory]\n"
                                       "Count=3\nMessage1=\" \"quoted\" = ;x 设备\\r\\n \"\n"
                                       "Form1=text\nMessage2=\"0D 0A\"\nForm2=hex\n"));
    // Writing a shorter list must not let the former third message come back.
    WriteSendHistory(path, entries.mid(1));
    QCOMPARE(ReadSendHistory(path), entries.mid(1));
}

void tst_TypedMessage::historySectionOfJunk() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Brivane.ini"));
    QCOMPARE(ReadSendHistory(path), QList<TypedEntry>());
    // Without a usable Count no message is read, even though Message1 is there.
    writeBytes(path, "[SendHistory]\nCount=zz\nMessage1=a\n");
    QCOMPARE(ReadSendHistory(path), QList<TypedEntry>());
    // The form name ignores case, an unknown form reads as text, and the missing Message2 is
    // skipped without ending the read.
    writeBytes(path, "[SendHistory]\nCount=3\nMessage1=a\nForm1=HEX\nMessage3=c\nForm3=?\n");
    QCOMPARE(ReadSendHistory(path), QList<TypedEntry>({{QStringLiteral("a"), MessageForm::Hex},
                                                       text(QStringLiteral("c"))}));
    // Count may exceed what the history holds; reading stops at kMaxEntries and does not merge
    // equal messages. The case needs kMaxEntries to be 30 at most.
    QByteArray many("[SendHistory]\nCount=1000\n");
    for (int i = 1; i <= 30; ++i)
        many += "Message" + QByteArray::number(i) + "=m\n";
    writeBytes(path, many);
    QCOMPARE(ReadSendHistory(path).size(), SendHistory::kMaxEntries);
}

void tst_TypedMessage::windowPlacement_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::optional<QRect>>("geometry");
    QTest::newRow("none") << QByteArray() << std::optional<QRect>();
    // A negative Left is valid, and $ marks a hexadecimal number: $20 is 32.
    QTest::newRow("values") << QByteArray("[ConnectionsWindow]\nLeft=-10\nTop=$20\nWidth=800\n"
                                          "Height=300\n")
                            << std::optional<QRect>(QRect(-10, 32, 800, 300));
    QTest::newRow("missing key") << QByteArray("[ConnectionsWindow]\nLeft=1\nTop=2\nWidth=800\n")
                                 << std::optional<QRect>();
    // One unusable value discards the whole rectangle; no side is filled in with a default.
    QTest::newRow("junk") << QByteArray("[ConnectionsWindow]\nLeft=a\nTop=2\nWidth=800\n"
                                        "Height=300\n")
                          << std::optional<QRect>();
    QTest::newRow("too small") << QByteArray("[ConnectionsWindow]\nLeft=1\nTop=2\nWidth=20\n"
                                             "Height=300\n")
                               << std::optional<QRect>();
    QTest::newRow("absurd") << QByteArray("[ConnectionsWindow]\nLeft=1\nTop=2\nWidth=2000000\n"
                                          "Height=300\n")
                            << std::optional<QRect>();
}

void tst_TypedMessage::windowPlacement() {
    QFETCH(QByteArray, file);
    QFETCH(std::optional<QRect>, geometry);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Brivane.ini"));
    // The row without bytes writes nothing, so the read meets a missing file.
    if (!file.isEmpty())
        writeBytes(path, file);
    QCOMPARE(ReadConnectionsWindowGeometry(path), geometry);
    // The write has to succeed over whatever the row left, including junk values and no file at
    // all.
    WriteConnectionsWindowGeometry(path, QRect(5, 6, 700, 400));
    QCOMPARE(ReadConnectionsWindowGeometry(path), std::optional<QRect>(QRect(5, 6, 700, 400)));
}

void tst_TypedMessage::rateOverLastSeconds() {
    RateMeter meter;
    QCOMPARE(meter.perSecond(), 0.0);
    meter.sample(0, 0);
    // A single sample spans no time, so there is no rate yet.
    QCOMPARE(meter.perSecond(), 0.0);
    // A sample is a time in milliseconds and a running total: 3000 more after 1000 ms is 3000 per
    // second.
    meter.sample(1000, 3000);
    QCOMPARE(meter.perSecond(), 3000.0);
    for (qint64 second = 2; second <= 6; ++second)
        meter.sample(second * 1000, 3000);
    // The first second's burst has left the span: nothing in the last five seconds.
    QCOMPARE(meter.perSecond(), 0.0);
    // The span now runs from second 2 to second 7, in which the total grew from 3000 to 13000:
    // 10000 / 5 = 2000.
    meter.sample(7000, 13000);
    QCOMPARE(meter.perSecond(), 2000.0);
}

// This main creates only a QCoreApplication, so no case here may create a widget.
QTEST_GUILESS_MAIN(tst_TypedMessage)
#include "tst_typedmessage.moc"
