#pragma once

#include <QByteArray>
#include <QString>

// Local date and time of microsecond time stamps, safe to use on any thread.

// "YYYYMMDD-HHMMSS", as file names carry it.
QString FileTimeStamp(qint64 timeUs);

// The first microsecond of the local day after the one that holds timeUs.
qint64 NextLocalMidnight(qint64 timeUs);

// "YYYY-MM-DD HH:MM:SS.uuuuuu" of the text log's lines, or to the millisecond
// ("YYYY-MM-DD HH:MM:SS.mmm") for lines people read. The text of a second is kept, as records
// come many to a second.
class LocalTimeText final {
public:
    enum class Fraction { Microseconds, Milliseconds };

    explicit LocalTimeText(Fraction fraction = Fraction::Microseconds) : m_fraction(fraction) {}

    void append(QByteArray& out, qint64 timeUs);

private:
    Fraction m_fraction;
    qint64 m_second = -1;
    QByteArray m_secondText;
};
