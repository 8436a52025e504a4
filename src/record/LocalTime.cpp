/*
 * Formats microsecond time stamps as local time and finds the next local midnight. Each path first
 * splits off the whole second, rounded down, and breaks it into calendar fields with the reentrant
 * localtime_r, so no static buffer is shared between threads.
 */
#include "record/LocalTime.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace {

constexpr qint64 kMicrosecondsPerSecond = 1000000;

// Seconds toward minus infinity, so that a time before the epoch keeps its microseconds apart.
qint64 secondOf(qint64 timeUs) {
    // For -1 this gives second -1, leaving 999999 microseconds; plain division would give second 0
    // and a negative rest.
    return timeUs >= 0 ? timeUs / kMicrosecondsPerSecond
                       : -((-timeUs + kMicrosecondsPerSecond - 1) / kMicrosecondsPerSecond);
}

std::tm localTm(qint64 second) {
    const std::time_t time = static_cast<std::time_t>(second);
    std::tm parts{};
    ::localtime_r(&time, &parts);
    return parts;
}

} // namespace

QString FileTimeStamp(qint64 timeUs) {
    const std::tm parts = localTm(secondOf(timeUs));
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%d-%H%M%S", &parts);
    return QString::fromLatin1(text.data());
}

qint64 NextLocalMidnight(qint64 timeUs) {
    std::tm parts = localTm(secondOf(timeUs));
    // mktime normalises a day past the month's end, so 32 January becomes 1 February.
    parts.tm_mday += 1;
    parts.tm_hour = 0;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    // Lets mktime decide whether summer time holds at that midnight, which may differ from timeUs.
    parts.tm_isdst = -1;
    return qint64{std::mktime(&parts)} * kMicrosecondsPerSecond;
}

void LocalTimeText::append(QByteArray& out, qint64 timeUs) {
    const qint64 second = secondOf(timeUs);
    if (second != m_second) {
        const std::tm parts = localTm(second);
        std::array<char, 32> text{};
        const std::size_t length =
            std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &parts);
        m_secondText = QByteArray(text.data(), static_cast<qsizetype>(length));
        m_second = second;
    }
    out += m_secondText;
    // Between 0 and 999999, as the second was rounded down. Milliseconds are cut, not rounded, so
    // 999999 gives .999 and never spills into the next second.
    const int micros = static_cast<int>(timeUs - second * kMicrosecondsPerSecond);
    std::array<char, 16> fraction{};
    if (m_fraction == Fraction::Milliseconds)
        std::snprintf(fraction.data(), fraction.size(), ".%03d", micros / 1000);
    else
        std::snprintf(fraction.data(), fraction.size(), ".%06d", micros);
    out += fraction.data();
}
