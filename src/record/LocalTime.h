#pragma once

#include <QByteArray>
#include <QString>

// Local date and time of microsecond time stamps, safe to use on any thread.

// "YYYYMMDD-HHMMSS", as file names carry it.
QString FileTimeStamp(qint64 timeUs);

// The first microsecond of the local day after the one that holds timeUs.
qint64 NextLocalMidnight(qint64 timeUs);

// "YYYY-MM-DD HH:MM:SS.uuuuuu" of the text log's lines. The text of a second is kept, as
// records come many to a second.
class LocalTimeText final {
public:
    void append(QByteArray& out, qint64 timeUs);

private:
    qint64 m_second = -1;
    QByteArray m_secondText;
};
