/*
 * Turns the one-line text of a fault into a FaultSpec and back. ParseFaultLine reads the kind
 * first, because the kind decides which words and values may follow; it then passes each key=value
 * word to setValue and, once all words are read, has checkWhole test the values against each
 * other. FaultLineOf goes the opposite way and leaves out optional numbers that are zero. Both
 * directions work from the same tables of kinds, directions and numbers, so an entry added there
 * is both read and written. Bad input ends in a Failure.
 */
#include "fault/FaultLine.h"

#include "common/Failure.h"

#include <QHostAddress>
#include <QLocale>
#include <QStringList>
#include <QtMath>
#include <algorithm>
#include <array>
#include <optional>

namespace {

// One day, 86,400,000 ms, which still fits an int.
constexpr qint64 kLongestMs = qint64{24} * 60 * 60 * 1000;
constexpr qint64 kLargestSize = qint64{1024} * 1024;

struct KindName {
    FaultKind kind;
    const char* word;
};

// kindOf and FaultKindWord both search this table, so a new FaultKind needs an entry here before a
// line can name it; without one its word comes out empty.
constexpr std::array kKinds{
    KindName{FaultKind::Latency, "latency"},
    KindName{FaultKind::Bandwidth, "bandwidth"},
    KindName{FaultKind::Slicer, "slicer"},
    KindName{FaultKind::Hold, "hold"},
    KindName{FaultKind::Cut, "cut"},
    KindName{FaultKind::Reset, "reset"},
    KindName{FaultKind::LinkDown, "link-down"},
    KindName{FaultKind::RefuseDevices, "refuse-devices"},
    KindName{FaultKind::Corrupt, "corrupt"},
};

struct DirectionName {
    FaultDirection direction;
    const char* word;
};

constexpr std::array kDirections{
    DirectionName{FaultDirection::TowardServer, "toward-server"},
    DirectionName{FaultDirection::TowardDevice, "toward-device"},
    DirectionName{FaultDirection::Both, "both"},
};

// A value of a whole number of milliseconds, bytes or blocks, the kinds that take it, and
// whether they must have it.
struct NumberKey {
    const char* word;
    // Points at the field of FaultSpec, so that one loop can read, check or write whichever number
    // the entry names.
    qint64 FaultSpec::*member;
    qint64 least;
    qint64 most;
    std::initializer_list<FaultKind> kinds;
    std::initializer_list<FaultKind> required;
};

const std::array<NumberKey, 13>& numberKeys() {
    using enum FaultKind;
    // The order here is the order in which FaultLineOf writes the numbers. down and up start at 1
    // because 0 in those fields means not given.
    static const std::array<NumberKey, 13> keys{{
        {"delay", &FaultSpec::delayMs, 0, kLongestMs, {Latency}, {Latency}},
        {"jitter", &FaultSpec::jitterMs, 0, kLongestMs, {Latency}, {}},
        {"rate", &FaultSpec::rateKBps, 1, 10'000'000, {Bandwidth}, {Bandwidth}},
        {"size", &FaultSpec::sizeBytes, 1, kLargestSize, {Slicer}, {Slicer}},
        {"variation", &FaultSpec::variationBytes, 0, kLargestSize, {Slicer}, {}},
        {"gap", &FaultSpec::gapMs, 0, kLongestMs, {Slicer}, {}},
        {"duration", &FaultSpec::durationMs, 0, kLongestMs, {Hold, LinkDown, RefuseDevices}, {}},
        {"after-ms", &FaultSpec::afterMs, 0, kLongestMs, {Cut, Reset}, {}},
        {"after-bytes", &FaultSpec::afterBytes, 0, qint64{1} << 50, {Cut, Reset}, {}},
        {"down", &FaultSpec::downMs, 1, kLongestMs, {LinkDown}, {}},
        {"up", &FaultSpec::upMs, 1, kLongestMs, {LinkDown}, {}},
        {"every", &FaultSpec::everyNth, 1, 1'000'000'000, {Corrupt}, {Corrupt}},
        {"bytes", &FaultSpec::flipBytes, 1, 65536, {Corrupt}, {Corrupt}},
    }};
    return keys;
}

template <typename Entry> bool takes(const Entry& list, FaultKind kind) {
    return std::find(list.begin(), list.end(), kind) != list.end();
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Throws, so callers need no return after it and a half-filled FaultSpec never leaves
// ParseFaultLine.
[[noreturn]] void fail(const QString& message) {
    throw Failure(message);
}

// Compares the whole word, case included, so "Latency" gives nullopt.
std::optional<FaultKind> kindOf(const QString& word) {
    for (const KindName& entry : kKinds)
        if (word == QLatin1String(entry.word))
            return entry.kind;
    return std::nullopt;
}

std::optional<FaultDirection> directionOf(const QString& word) {
    for (const DirectionName& entry : kDirections)
        if (word == QLatin1String(entry.word))
            return entry.direction;
    return std::nullopt;
}

QString directionWord(FaultDirection direction) {
    for (const DirectionName& entry : kDirections)
        if (entry.direction == direction)
            return QLatin1String(entry.word);
    return {};
}

qint64 numberOf(const QString& key, const QString& value, qint64 least, qint64 most) {
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    // toLongLong also takes a sign, so +5 and -0 are refused by looking at each character. An
    // empty value passes this test but has already failed the conversion.
    const bool digitsOnly =
        std::all_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); });
    if (!ok || !digitsOnly || number < least || number > most)
        fail(QStringLiteral("%1 的值 %2 无效 (应在 %3 到 %4 之间)")
                 .arg(key, quoted(value))
                 .arg(least)
                 .arg(most));
    return number;
}

double probabilityOf(const QString& value) {
    bool ok = false;
    const double probability = value.toDouble(&ok);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!ok || !(probability >= 0.0 && probability <= 1.0))
        fail(QStringLiteral("p 的值 %1 无效 (应在 0 到 1 之间)").arg(quoted(value)));
    return probability;
}

// Reads three forms: #12 sets connectionId to 12 and leaves the address empty; an address alone
// leaves port 0, which means any port; an address followed by :4001 sets both. The numbers start
// at 1 because 0 in either field means not given.
DeviceSelector deviceOf(const QString& value) {
    DeviceSelector device;
    if (value.startsWith(QLatin1Char('#'))) {
        device.connectionId = static_cast<quint64>(
            numberOf(QStringLiteral("device"), value.mid(1), 1, qint64{1} << 62));
        return device;
    }
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    const QString address = colon < 0 ? value : value.left(colon);
    QHostAddress parsed;
    if (!parsed.setAddress(address) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        fail(QStringLiteral("device 的值 %1 不是 IPv4 地址").arg(quoted(value)));
    // Stored as QHostAddress writes it rather than as it was typed.
    device.address = parsed.toString();
    if (colon >= 0)
        device.port = static_cast<quint16>(
            numberOf(QStringLiteral("device"), value.mid(colon + 1), 1, 65535));
    return device;
}

// The reverse of deviceOf. The connection number is tested first because, when set, it stands
// alone and the address and port are unused.
QString deviceWord(const DeviceSelector& device) {
    if (device.connectionId != 0)
        return QLatin1Char('#') + QString::number(device.connectionId);
    if (device.port != 0)
        return device.address + QLatin1Char(':') + QString::number(device.port);
    return device.address;
}

// Needs fault.kind to be set already, since the kind decides which keys are accepted. A key that
// belongs to another kind, such as rate on a latency fault, matches no branch and runs through to
// the failure at the end.
void setValue(FaultSpec& fault, const QString& key, const QString& value) {
    if (key == QLatin1String("name")) {
        fault.name = value;
        return;
    }
    if (key == QLatin1String("p")) {
        fault.probability = probabilityOf(value);
        return;
    }
    if (key == QLatin1String("enabled")) {
        fault.enabled = numberOf(key, value, 0, 1) == 1;
        return;
    }
    if (key == QLatin1String("mode") && fault.kind == FaultKind::RefuseDevices) {
        if (value != QLatin1String("refuse") && value != QLatin1String("close"))
            fail(QStringLiteral("mode 的值 %1 无效 (refuse 或 close)").arg(quoted(value)));
        fault.refuseMode =
            value == QLatin1String("close") ? RefuseMode::AcceptAndClose : RefuseMode::Refuse;
        return;
    }
    if (key == QLatin1String("device") && fault.actsOnTraffic()) {
        fault.scope = FaultScope::OneDevice;
        fault.device = deviceOf(value);
        return;
    }
    for (const NumberKey& number : numberKeys()) {
        if (key == QLatin1String(number.word) && takes(number.kinds, fault.kind)) {
            fault.*number.member = numberOf(key, value, number.least, number.most);
            return;
        }
    }
    fail(QStringLiteral("%1 故障没有参数 %2").arg(FaultKindWord(fault.kind), quoted(key)));
}

// Checks what no single word can show: whether something needed is absent and whether the values
// fit together.
void checkWhole(const FaultSpec& fault, const QStringList& given, bool whereGiven) {
    if (fault.actsOnTraffic() && !whereGiven)
        fail(QStringLiteral("%1 故障缺少作用对象 (link, devices 或 device=...)")
                 .arg(FaultKindWord(fault.kind)));
    // Asks whether the key was given, not whether its value is above zero, so delay=0 is accepted
    // while a latency fault without delay is refused.
    for (const NumberKey& number : numberKeys())
        if (takes(number.required, fault.kind) && !given.contains(QLatin1String(number.word)))
            fail(QStringLiteral("%1 故障缺少参数 %2")
                     .arg(FaultKindWord(fault.kind), QLatin1String(number.word)));
    // Kinds without these values hold 0 in both and pass. With delay=800 and jitter=200 the delay
    // ranges from 600 to 1000 ms; jitter=900 would reach below zero.
    if (fault.jitterMs > fault.delayMs)
        fail(QStringLiteral("jitter 不能大于 delay"));
    // Keeps the smallest piece at one byte or more: size=100 allows a variation of 99 at most.
    if (fault.kind == FaultKind::Slicer && fault.variationBytes >= fault.sizeBytes)
        fail(QStringLiteral("variation 必须小于 size"));
    // Zero means no limit of that sort, so cut with only after-ms=0 is refused just like cut with
    // neither value.
    if ((fault.kind == FaultKind::Cut || fault.kind == FaultKind::Reset) && fault.afterMs == 0 &&
        fault.afterBytes == 0)
        fail(QStringLiteral("%1 故障需要 after-ms 或 after-bytes").arg(FaultKindWord(fault.kind)));
    // Each is at least 1 when given, so being above 0 tells whether the line had it.
    if ((fault.downMs > 0) != (fault.upMs > 0))
        fail(QStringLiteral("down 和 up 须一起给出"));
    if (fault.flaps() && fault.durationMs > 0)
        fail(QStringLiteral("duration 不能与 down 和 up 一起给出"));
}

void appendNumbers(QStringList& words, const FaultSpec& fault) {
    for (const NumberKey& number : numberKeys()) {
        if (!takes(number.kinds, fault.kind))
            continue;
        const qint64 value = fault.*number.member;
        // An optional zero can be left out because a new FaultSpec starts with it. A required
        // value is written even when zero: without delay=0, checkWhole would refuse the line on
        // reading it back.
        if (value != 0 || takes(number.required, fault.kind))
            words << QLatin1String(number.word) + QLatin1Char('=') + QString::number(value);
    }
}

} // namespace

QString FaultKindWord(FaultKind kind) {
    for (const KindName& entry : kKinds)
        if (entry.kind == kind)
            return QLatin1String(entry.word);
    return {};
}

FaultSpec ParseFaultLine(const QString& line, const QString& defaultName) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        fail(QStringLiteral("故障描述是空的"));
    FaultSpec fault;
    fault.name = defaultName;
    const std::optional<FaultKind> kind = kindOf(words.first());
    if (!kind)
        fail(QStringLiteral("未知的故障类型 %1").arg(quoted(words.first())));
    fault.kind = *kind;
    // The kind alone fixes the scope of these faults, so the loop below refuses link, devices,
    // device= and direction words for them.
    if (!fault.actsOnTraffic())
        fault.scope = fault.kind == FaultKind::LinkDown ? FaultScope::Link : FaultScope::AllDevices;
    bool whereGiven = false;
    QStringList given;
    // For "slicer devices both size=100 gap=5" the first word has already given the kind; devices
    // sets the scope to AllDevices, both sets the direction, and the last two words set sizeBytes
    // to 100 and gapMs to 5. The order of these words is free.
    for (const QString& word : words.mid(1)) {
        // Splits at the first equals sign, so name=a=b gives the name a=b. A word that begins with
        // the sign has no key and ends in the last branch.
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        if (equals > 0) {
            const QString key = word.left(equals);
            if (given.contains(key))
                fail(QStringLiteral("参数 %1 给出了两次").arg(key));
            given << key;
            setValue(fault, key, word.mid(equals + 1));
            whereGiven = whereGiven || key == QLatin1String("device");
        } else if (fault.actsOnTraffic() && !whereGiven &&
                   (word == QLatin1String("link") || word == QLatin1String("devices"))) {
            fault.scope = word == QLatin1String("link") ? FaultScope::Link : FaultScope::AllDevices;
            whereGiven = true;
        } else if (const std::optional<FaultDirection> direction = directionOf(word);
                   direction && fault.actsOnTraffic()) {
            fault.direction = *direction;
        } else {
            fail(QStringLiteral("无法理解 %1").arg(quoted(word)));
        }
    }
    // Happens when the line says name= with nothing after it, or names nothing while defaultName
    // is empty.
    if (fault.name.isEmpty())
        fail(QStringLiteral("故障没有名称"));
    // Has to wait for the last word, since jitter may stand before the delay it is compared with.
    checkWhole(fault, given, whereGiven);
    return fault;
}

QString FaultLineOf(const FaultSpec& fault) {
    QStringList words{FaultKindWord(fault.kind)};
    if (fault.actsOnTraffic()) {
        switch (fault.scope) {
        case FaultScope::Link:
            words << QStringLiteral("link");
            break;
        case FaultScope::AllDevices:
            words << QStringLiteral("devices");
            break;
        case FaultScope::OneDevice:
            words << QStringLiteral("device=") + deviceWord(fault.device);
            break;
        }
        words << directionWord(fault.direction);
    }
    appendNumbers(words, fault);
    if (fault.kind == FaultKind::RefuseDevices && fault.refuseMode == RefuseMode::AcceptAndClose)
        words << QStringLiteral("mode=close");
    // The shortest form that still reads back as the same double, so 0.1 is written as 0.1 and
    // loses nothing.
    if (fault.probability != 1.0)
        words << QStringLiteral("p=") +
                     QString::number(fault.probability, 'g', QLocale::FloatingPointShortest);
    // Written in every line, because ParseFaultLine would otherwise put its defaultName in place
    // of this name.
    words << QStringLiteral("name=") + fault.name;
    if (!fault.enabled)
        words << QStringLiteral("enabled=0");
    return words.join(QLatin1Char(' '));
}
