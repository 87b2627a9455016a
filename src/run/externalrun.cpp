#include "run/externalrun.h"

#include "platform/desktop.h"
#include "platform/filesystem.h"
#include "platform/launcher.h"
#include "platform/programdir.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <QDir>

namespace shared {
namespace {

// The run being prepared or running; there is never more than one.
struct ProcessDescription {
    QString program;
    QStringList args;
    bool wait = false;
    bool hidden = false;
};

// Every run at once, every pause made.
class AtOnce final : public RunWay {
public:
    int Run(const QString& program, const QStringList& args, bool hidden) override
    {
        return platform::CurrentLauncher().Run(program, args, hidden);
    }
    void Passed(const QString&, const QStringList&) override {}
    bool PausesSkipped() const override { return false; }
};

AtOnce atOnce;
// Only the worker thread reaches it.
RunWay* installedWay = &atOnce;

// Tells the progress that the run has ended, also when a stop unwinds it.
struct RunEndNotice {
    ~RunEndNotice()
    {
        try {
            RunProgress().RunEnded();
        } catch (...) {
            // Only what is shown is lost; the error that unwinds goes on.
        }
    }
};

} // namespace

RunWayScope::RunWayScope(RunWay& way) : previous_(installedWay) { installedWay = &way; }

RunWayScope::~RunWayScope() { installedWay = previous_; }

int LastRunStatus() { return ThisItem().lastRunStatus; }

QString FilePath(const QString& path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return platform::WorkPath(path);
}

void CheckStop()
{
    if (Session().stopRequested.load())
        throw StopError{};
}

bool ExternalRun(const QString& program, const QStringList& args, Gate gate)
{
    ThisItem().lastRunStatus = -1;
    CheckStop();
    ProcessDescription process;
    process.program = program;
    for (const QString& arg : args)
        process.args.append(arg);
    process.wait = true; // the road waits for every run, also side by side
    process.hidden = shared::RunOptions().On(shared::Switch::RunHidden);
    if (gate && !gate()) {
        installedWay->Passed(process.program, process.args);
        return false;
    }
    CheckStop();
    RunProgress().RunStarted();
    const RunEndNotice ended;
    try {
        const int status = installedWay->Run(process.program, process.args, process.hidden);
        ThisItem().lastRunStatus = status;
    } catch (const platform::LaunchStopped&) {
        throw StopError{};
    }
    // A stop that came while the child ran ends the road here, even when the
    // child finished on its own.
    CheckStop();
    return true;
}

void ElapsedTimeUpdate()
{
    ThisRun().lastStepTime = platform::CurrentDesktop().Now();
    const qint64 seconds = Session().sessionStart.secsTo(ThisRun().lastStepTime);
    shared::RunProgress().Elapsed(ElapsedText(seconds));
}

QString ElapsedText(qint64 seconds) { return QStringLiteral(" (time - %1s)").arg(seconds); }

void TrialMeasure(std::string_view tag)
{
    const QString archive = FilePath(ThisGroup().extTrialArchive[tag]);
    if (ThisItem().trialSize[tag] == 0)
        ThisItem().trialSize[tag] = platform::FileSize(archive);
    platform::DeleteFile(archive);
}

void MeasureRow(const TrialRun& row)
{
    switch (row.measure) {
    case Measure::IfZero:
        TrialMeasure(row.tag);
        Pause(row.pauseMs);
        break;
    case Measure::IfZeroMinOne:
        if (platform::FileSize(FilePath(ThisGroup().extTrialArchive[row.tag])) >= 1) {
            TrialMeasure(row.tag);
            Pause(row.pauseMs);
        }
        break;
    case Measure::None:
        break;
    }
}

bool SizeBudgetGate(Number limitMb, qint64 used, qint64 size)
{
    const qint64 limit = qint64(RunOptions().Count(limitMb)) * 1048576;
    return size <= limit && used + size <= limit;
}

bool SizeBudgetGateDecimal(Number limitMb, qint64 used, qint64 size)
{
    const double limit = RunOptions().Value(limitMb) * 1024 * 1024;
    return double(size) <= limit && double(used + size) <= limit;
}

void Pause(int ms)
{
    if (ms > 0 && !installedWay->PausesSkipped())
        platform::CurrentDesktop().SleepMs(ms);
    CheckStop();
}

} // namespace shared
