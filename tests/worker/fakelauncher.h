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
