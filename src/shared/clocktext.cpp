/*
 * Derives the clock captions: TimeSeparator takes the text between the hour and minute letters of
 * the locale's short time format, and ClockText joins a time's zero-padded fields with it.
 */
#include "shared/clocktext.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

namespace shared {

QString TimeSeparator(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    const qsizetype hour = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (hour < 0)
        return QStringLiteral(":");
    qsizetype from = hour;
    while (from < format.size() && (format[from] == 'h' || format[from] == 'H'))
        ++from;
    const qsizetype minute = format.indexOf('m', from);
    // A format with no 'm' after the hour letters, or with the minutes right after them, gives
    // ":"; "HH.mm" gives from 2 and minute 3, so the separator is ".".
    if (minute <= from)
        return QStringLiteral(":");
    const QString between = format.mid(from, minute - from);
    for (const QChar c : between)
        if (c.isLetterOrNumber() || c == '\'')
            return QStringLiteral(":");
    return between;
}

QString ClockText(const QTime& time)
{
    const QString sep = TimeSeparator(QLocale());
    auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return two(time.hour()) + sep + two(time.minute()) + sep + two(time.second());
}

} // namespace shared
