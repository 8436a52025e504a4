/*
 * Builds the time text that ends a log line. The overload without arguments reuses its last text
 * while the second stays the same, from a thread-local cache that also holds the locale's
 * separator. The other overload and TimeSeparatorOf() keep no state.
 */
#include "common/TimeSuffix.h"

#include <QRegularExpression>

namespace {

// The locale's separator, and the suffix of the last second asked for: every log line wants
// the suffix, and it changes once a second. Each thread keeps its own.
struct SuffixCache {
    QString separator = TimeSeparatorOf(QLocale::system());
    // A second before 1970, which a clock set to the present does not give, so the first call
    // builds the suffix.
    qint64 second = -1;
    QString suffix;
};

SuffixCache& cache() {
    thread_local SuffixCache cached;
    return cached;
}

// Takes values from 0 to 99 only: 7 gives "07".
void appendTwoDigits(QString& text, int value) {
    text += QLatin1Char(static_cast<char>('0' + value / 10));
    text += QLatin1Char(static_cast<char>('0' + value % 10));
}

bool isHourLetter(QChar c) {
    return c == QLatin1Char('h') || c == QLatin1Char('H');
}

} // namespace

QString TimeSeparatorOf(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    const qsizetype hour = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (hour < 0)
        return QStringLiteral(":");
    // In "HH:mm" the hour letters end at 2 and the m stands at 3, which leaves ":"; "H.mm" leaves
    // ".".
    qsizetype from = hour;
    while (from < format.size() && isHourLetter(format.at(from)))
        ++from;
    qsizetype to = from;
    while (to < format.size() && format.at(to) != QLatin1Char('m'))
        ++to;
    QString separator = format.mid(from, to - from);
    // No minutes after the hour, or nothing between the two as in "HHmm", falls back to the colon.
    if (to == format.size() || separator.isEmpty())
        return QStringLiteral(":");
    return separator;
}

QString TimeSuffix(const QDateTime& localTime, const QString& timeSeparator) {
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    QString text;
    text.reserve(16 + 2 * timeSeparator.size());
    text += QLatin1Char(' ');
    appendTwoDigits(text, date.month());
    text += QLatin1Char('-');
    appendTwoDigits(text, date.day());
    text += QLatin1Char(' ');
    appendTwoDigits(text, time.hour());
    text += timeSeparator;
    appendTwoDigits(text, time.minute());
    text += timeSeparator;
    appendTwoDigits(text, time.second());
    return text;
}

QString TimeSuffix() {
    SuffixCache& cached = cache();
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second != cached.second) {
        cached.suffix = TimeSuffix(QDateTime::fromSecsSinceEpoch(second), cached.separator);
        cached.second = second;
    }
    return cached.suffix;
}

QString CurrentTimeSeparator() {
    return cache().separator;
}

void RefreshTimeSeparator() {
    // Replaces the calling thread's cache alone. Its second is -1 again, so the next suffix is
    // built with the new separator even within the same second.
    cache() = SuffixCache();
}
