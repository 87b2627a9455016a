/*
 * Acts as the platform desktop in tests without showing anything or waiting. Message boxes go into
 * boxes tagged by kind, and opened URLs into opened. Pauses go into sleeps and a running total,
 * which the MovedByPauses clock adds to now. Each Now() first notes the watched labels' captions,
 * so Noted can replay one label across all readings.
 */
#include "fakedesktop.h"

#include "app/controls.h"

#include <QLabel>

namespace testsupport {

FakeDesktop::FakeDesktop(Clock clock) : clock(clock) { platform::SetDesktop(this); }

FakeDesktop::~FakeDesktop() { platform::SetDesktop(nullptr); }

bool FakeDesktop::OpenUrl(const QString& url)
{
    opened << url;
    return true;
}

void FakeDesktop::Information(QWidget*, const QString& caption, const QString& text)
{
    boxes.append({"info", caption, text});
}

bool FakeDesktop::YesNo(QWidget*, const QString& caption, const QString& text)
{
    boxes.append({"yesno", caption, text});
    return answer;
}

void FakeDesktop::Error(QWidget*, const QString& caption, const QString& text)
{
    boxes.append({"error", caption, text});
}

QDateTime FakeDesktop::Now()
{
    // A missing window or label notes an empty string, so each reading keeps one entry per watched
    // label and Noted's column index stays valid.
    if (!watchedLabels.isEmpty()) {
        QWidget* window = app::MainWindow();
        QStringList captions;
        for (const QString& name : watchedLabels) {
            auto* label = window ? window->findChild<QLabel*>(name) : nullptr;
            captions << (label ? label->text() : QString());
        }
        readings << captions;
    }
    // The hook runs after the captions are noted, so a caption it changes appears only in the next
    // reading.
    if (onNow)
        onNow();
    switch (clock) {
    case Clock::Fixed:
        return now;
    case Clock::MovedByPauses:
        // With now at 10:20:30, two SleepMs(500) calls make this read 10:20:31.
        return now.addMSecs(sleptMs);
    case Clock::Real:
        break;
    }
    return QDateTime::currentDateTime();
}

void FakeDesktop::SleepMs(int ms)
{
    sleeps << ms;
    sleptMs += ms;
    if (onSleep)
        onSleep(ms);
}

int FakeDesktop::Count(const QString& kind) const
{
    int n = 0;
    for (const Box& box : boxes)
        n += box.kind == kind;
    return n;
}

QStringList FakeDesktop::BoxTexts() const
{
    QStringList out;
    for (const Box& box : boxes)
        out << box.text;
    return out;
}

QStringList FakeDesktop::Noted(const QString& label) const
{
    const qsizetype column = watchedLabels.indexOf(label);
    // qFatal aborts the whole test binary instead of returning an empty list.
    if (column < 0)
        qFatal("FakeDesktop: %s is not a watched label", qPrintable(label));
    QStringList out;
    for (const QStringList& captions : readings)
        out << captions.value(column);
    return out;
}

} // namespace testsupport
