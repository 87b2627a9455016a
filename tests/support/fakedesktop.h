#pragma once
// Desktop services for tests: nothing is shown and nothing waits. Message
// boxes and opened addresses are recorded, Yes/No is answered as told, pauses
// are recorded, and every reading of the clock can note the captions shown
// at that moment (the worker reads it once per elapsed-time update). It is
// the desktop while it lives.
#include "platform/desktop.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

class FakeDesktop : public platform::Desktop {
public:
    enum class Clock {
        Fixed,         // always `now`
        MovedByPauses, // `now` plus the time paused so far
        Real,          // the system's clock
    };

    explicit FakeDesktop(Clock clock = Clock::Fixed);
    ~FakeDesktop() override;

    bool OpenUrl(const QString& url) override;
    void Information(QWidget*, const QString& caption, const QString& text) override;
    bool YesNo(QWidget*, const QString& caption, const QString& text) override;
    void Error(QWidget*, const QString& caption, const QString& text) override;
    int UserLocaleId() override { return localeId; }
    QDateTime Now() override;
    void SleepMs(int ms) override;

    struct Box {
        QString kind; // "info", "yesno", "error"
        QString caption;
        QString text;
    };
    int Count(const QString& kind) const;
    QStringList BoxTexts() const;
    // The caption of one of the watched labels at each reading of the clock.
    QStringList Noted(const QString& label) const;

    Clock clock;
    QDateTime now = QDateTime(QDate(2025, 12, 14), QTime(10, 20, 30));
    bool answer = true; // to every Yes/No box
    int localeId = 1033;
    QList<Box> boxes;
    QStringList opened;
    QList<int> sleeps; // ms, in order
    qint64 sleptMs = 0;
    // Labels of the main window noted at every Now(); one entry per reading.
    QStringList watchedLabels;
    QList<QStringList> readings;
    // Called at every reading of the clock and at every pause.
    std::function<void()> onNow;
    std::function<void(int ms)> onSleep;
};

} // namespace testsupport
