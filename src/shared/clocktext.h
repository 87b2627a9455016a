#pragma once
// Clock times as the captions show them.
#include <QString>

class QLocale;
class QTime;

namespace shared {

// The separator between hours and minutes in the locale's own time format
// ("." in Finnish, ":" in English). A format that joins them with words or
// quoted text ("HH 'h' mm") gives ":".
QString TimeSeparator(const QLocale& locale);
// Two-digit hour (24-hour clock), minute and second, joined by the default
// locale's time separator: "14:05:09", or "14.05.09" in Finnish.
QString ClockText(const QTime& time);

} // namespace shared
