#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// " mm-dd hh:nn:ss" of the given local time: month, day, 24-hour clock, with the locale's time
// separator between hours, minutes and seconds. Appended directly to a log line.
QString TimeSuffix(const QDateTime& localTime, const QString& timeSeparator);

// The same for now, with the system locale's time separator.
QString TimeSuffix();

// The separator between hours and minutes in the locale's time format; ":" when it gives none.
QString TimeSeparatorOf(const QLocale& locale);

// The system locale's separator as TimeSuffix() uses it.
QString CurrentTimeSeparator();

// Reads the system locale's time separator again; call it when the system reports a change of
// its regional settings, on every thread that writes times.
void RefreshTimeSeparator();
