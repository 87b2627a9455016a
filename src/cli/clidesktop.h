#pragma once
// The desktop of a run without a window: no one answers a box, so the
// worker's boxes are kept (an error box is shown on standard error by the
// caller), pages are never opened, and the clock and pauses are the real ones.
#include "platform/desktop.h"

#include <QMutex>
#include <QStringList>
#include <QThread>

namespace cli {

class CliDesktop : public platform::Desktop {
public:
    bool OpenUrl(const QString&) override { return false; }
    void Information(QWidget*, const QString&, const QString&) override {}
    // A question has no one to answer it: No, the safe answer.
    bool YesNo(QWidget*, const QString&, const QString&) override { return false; }
    void Error(QWidget*, const QString&, const QString& text) override
    {
        QMutexLocker lock(&mutex_);
        errors_ << text;
    }
    int UserLocaleId() override { return 1033; }
    QDateTime Now() override { return QDateTime::currentDateTime(); }
    void SleepMs(int ms) override { QThread::msleep(ulong(ms)); }

    // The error boxes since the last call.
    QStringList TakeErrors()
    {
        QMutexLocker lock(&mutex_);
        return std::exchange(errors_, {});
    }

private:
    QMutex mutex_;
    QStringList errors_;
};

} // namespace cli
