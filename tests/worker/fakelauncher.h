#pragma once
// A launcher that records every run instead of starting a program, and can
// act out what the program would have done (write an archive, unpack files).
#include "platform/launcher.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace testworker {

struct RecordedRun {
    QString program;
    QStringList args;  // as given, empty ones left out (as the real launcher does)
    bool hidden = false;
};

class RecordingLauncher : public platform::Launcher {
public:
    // Called for every run; returns the exit status. Default: 0.
    std::function<int(const RecordedRun&)> script;

    RecordingLauncher() { platform::SetLauncher(this); }
    ~RecordingLauncher() override { platform::SetLauncher(nullptr); }

    int Run(const QString& program, const QStringList& args, bool hidden) override
    {
        if (stopped_)
            throw platform::LaunchStopped(platform::CommandLineText(program, args));
        RecordedRun run{program, {}, hidden};
        for (const QString& arg : args)
            if (!arg.isEmpty())
                run.args << arg;
        runs.push_back(run);
        return script ? script(run) : 0;
    }
    void StopCurrent() override { stopped_ = true; }
    void ClearStop() override { stopped_ = false; }

    std::vector<RecordedRun> runs;

private:
    bool stopped_ = false;
};

} // namespace testworker

#include "platform/capture.h"
#include "platform/desktop.h"

#include <QDateTime>
#include <QLocale>

namespace testworker {

// The archiver's test and listing, answered from a script.
class ScriptedCapturer : public platform::Capturer {
public:
    std::function<int(const QString& program, const QStringList& args, QByteArray* output)> script;

    ScriptedCapturer() { platform::SetCapturer(this); }
    ~ScriptedCapturer() override { platform::SetCapturer(nullptr); }

    int Run(const QString& program, const QStringList& args, QByteArray* output) override
    {
        runs.push_back({program, args, false});
        output->clear();
        return script ? script(program, args, output) : 0;
    }
    std::vector<RecordedRun> runs;
};

// Desktop services without boxes or waiting: boxes are recorded, pauses
// return at once, the clock is the real one.
class QuietDesktop : public platform::Desktop {
public:
    QuietDesktop() { platform::SetDesktop(this); }
    ~QuietDesktop() override { platform::SetDesktop(nullptr); }

    bool OpenUrl(const QString&) override { return false; }
    void Information(QWidget*, const QString&, const QString& text) override { boxes << text; }
    bool YesNo(QWidget*, const QString&, const QString& text) override
    {
        boxes << text;
        return true;
    }
    void Error(QWidget*, const QString&, const QString& text) override { boxes << text; }
    int UserLocaleId() override { return 1033; }
    QDateTime Now() override { return QDateTime::currentDateTime(); }
    void SleepMs(int) override {}

    QStringList boxes;
};

} // namespace testworker
