#pragma once
// A launcher that records every run instead of starting a program, and can
// act out what the program would have done (write an archive, unpack files),
// or hand the run on to the real launcher; and a capturer answered from a
// script.
#include "platform/capture.h"
#include "platform/launcher.h"
#include "run/externalrun.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace testsupport {

struct RecordedRun {
    QString program;
    QStringList args; // as given, empty ones left out (as the real launcher does)
    bool hidden = false;
};

// The real launcher under a test's own, installed while it lives: every call
// goes on to the real one. A test overrides Run to count or watch the runs.
class OverRealLauncher : public platform::Launcher {
public:
    OverRealLauncher()
    {
        platform::SetLauncher(nullptr);
        real_ = &platform::CurrentLauncher();
        platform::SetLauncher(this);
    }
    ~OverRealLauncher() override { platform::SetLauncher(nullptr); }
    OverRealLauncher(const OverRealLauncher&) = delete;
    OverRealLauncher& operator=(const OverRealLauncher&) = delete;
    int Run(const QString& program, const QStringList& args, bool hidden) override
    {
        return real_->Run(program, args, hidden);
    }
    void StopCurrent() override { real_->StopCurrent(); }
    void ClearStop() override { real_->ClearStop(); }
    void StopRun(const QStringList& args) override { real_->StopRun(args); }

private:
    platform::Launcher* real_ = nullptr;
};

class RecordingLauncher : public platform::Launcher {
public:
    // Recorded only, or recorded and then started by the real launcher.
    enum Mode { RecordOnly, PassToReal };

    explicit RecordingLauncher(Mode mode = RecordOnly)
    {
        if (mode == PassToReal) {
            platform::SetLauncher(nullptr);
            real_ = &platform::CurrentLauncher();
        }
        platform::SetLauncher(this);
    }
    ~RecordingLauncher() override { platform::SetLauncher(nullptr); }

    // Called for every run; returns the exit status. Default: 0, or the
    // real run's status when passed on.
    std::function<int(const RecordedRun&)> script;

    int Run(const QString& program, const QStringList& args, bool hidden) override
    {
        if (stopped_)
            throw platform::LaunchStopped(platform::CommandLineText(program, args));
        RecordedRun run{program, {}, hidden};
        for (const QString& arg : args)
            if (!arg.isEmpty())
                run.args << arg;
        runs.push_back(run);
        if (script)
            return script(run);
        return real_ ? real_->Run(program, args, hidden) : 0;
    }
    void StopCurrent() override
    {
        if (real_)
            real_->StopCurrent();
        else
            stopped_ = true;
    }
    void ClearStop() override
    {
        if (real_)
            real_->ClearStop();
        else
            stopped_ = false;
    }

    std::vector<RecordedRun> runs;

private:
    platform::Launcher* real_ = nullptr;
    bool stopped_ = false;
};

// What a run leaves behind for a test: an archive of `size` bytes at the file
// the run names ("res/..."), sparse, so large sizes cost nothing. False when
// it cannot be written.
inline bool WriteRunOutput(const QString& runName, qint64 size)
{
    QFile file(shared::FilePath(runName));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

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

} // namespace testsupport
