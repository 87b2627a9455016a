#pragma once
// The one way every archiver run is made, and the steps that go with runs:
// the elapsed-time caption, measuring a trial, the size budgets.
#include "run/runtable.h"
#include "shared/options.h"

#include <QString>
#include <QStringList>

#include <string_view>

namespace shared {

// One run: builds the process, evaluates the gate just before the start,
// starts the program and waits for it (hidden when RunHidden is on at this
// moment), telling the progress when it starts and ends. Returns true when
// the program was started. A program that cannot be started throws
// platform::LaunchError, which ends the worker. A stop request throws
// StopError.
bool ExternalRun(const QString& program, const QStringList& args, Gate gate = nullptr);

// How ExternalRun makes a run whose gate held, and what it does with one
// whose gate had closed. The runs side by side install theirs for an item's
// length (shared::SideBySideItem, run/sidebyside.h); while none is installed
// each run is made at once through the launcher and every pause is made.
class RunWay {
public:
    // Makes the run and returns its exit status; the launcher's errors go on.
    virtual int Run(const QString& program, const QStringList& args, bool hidden) = 0;
    // The run's gate had closed: it is not made.
    virtual void Passed(const QString& program, const QStringList& args) = 0;
    // True while the fixed pauses (Pause) are left out.
    virtual bool PausesSkipped() const = 0;

protected:
    ~RunWay() = default;
};

// Installs `way` for ExternalRun and Pause while it lives; the one installed
// before comes back after.
class RunWayScope {
public:
    explicit RunWayScope(RunWay& way);
    ~RunWayScope();
    RunWayScope(const RunWayScope&) = delete;
    RunWayScope& operator=(const RunWayScope&) = delete;

private:
    RunWay* previous_;
};

// The exit status of the last program ExternalRun started for the item
// (ItemState::lastRunStatus); -1 when the last call started nothing. Only the
// worker's own checks (unpacking, archive test) look at it; trials are judged
// by their files.
int LastRunStatus();

// The file-system path of a path as runs name it: "res/..." and other relative
// paths lie below the work folder (platform::WorkDir(): the program's folder
// while it may be written), absolute paths stay as they are.
QString FilePath(const QString& path);

// Thrown when the user asked the run to stop.
struct StopError {};
// Throws StopError when a stop was requested.
void CheckStop();

// LastStepTime := now; the elapsed text := " (time - <seconds since SessionStart>s)".
void ElapsedTimeUpdate();
// The elapsed text for a whole number of seconds: " (time - 12s)".
QString ElapsedText(qint64 seconds);

// When TrialSize[tag] is 0, takes the size of ExtTrialArchive[tag] (-1 when
// missing); then deletes that archive in any case.
void TrialMeasure(std::string_view tag);

// The measuring rule of a trial row, with its pause (only when it measured).
void MeasureRow(const TrialRun& row);

// True when size is within the limit and used + size is within it too
// (equality passes). The limit is read now, in megabytes: whole ones in the
// integer form, fractions in the decimal form.
bool SizeBudgetGate(Number limit, qint64 used, qint64 size);
bool SizeBudgetGateDecimal(Number limit, qint64 used, qint64 size);

// The fixed pauses between runs (none with the "Parallel processing" box
// ticked, RunWay::PausesSkipped), then a stop request is honoured.
void Pause(int ms);

} // namespace shared
