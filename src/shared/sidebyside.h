#pragma once
// Trial runs side by side, as the road of one item uses them: with the
// window's "Parallel processing of tasks" box ticked and N tasks, the runs of
// the trial rows the road expects next are started early (RunAhead), up to N
// at once, while the road itself still walks every row in its order and
// decides everything from the sizes as one task would.
#include "shared/runahead.h"
#include "shared/runtable.h"

#include <vector>

namespace shared {

// A row the road expects to come to; `also` is a condition the row's runner
// asks besides its gate (nullptr: none).
struct PlanRow {
    const TrialRun* run;
    bool (*also)() = nullptr;
};

// While the object lives (one item), runs go side by side when tasks > 1.
class SideBySideItem {
public:
    // tasks: the task count; limitMb: the packing limit in megabytes.
    SideBySideItem(int tasks, qint64 limitMb);
    // Stops the early runs nobody took and deletes their archives.
    ~SideBySideItem();
    SideBySideItem(const SideBySideItem&) = delete;
    SideBySideItem& operator=(const SideBySideItem&) = delete;
};

bool SideBySide();

// The rows expected next, in their order; replaces the earlier plan.
void PlanRows(std::vector<PlanRow> rows);
// Early runs no longer apply (the end of a group): stopped and deleted.
void DropEarlyRuns();

// Called by a runner just before it decides on `row`: starts early the
// runs of this row and the next planned ones whose gates are open now.
void OfferFrom(const TrialRun& row);

// The same for a loop that builds its runs' arguments itself: the runs it
// will make, in order, each with the archive it writes and its gate.
struct PlannedRun {
    QStringList args;
    QString output;
    Gate gate = nullptr;
};
void PlanRuns(std::vector<PlannedRun> runs);
// Just before the loop makes the run `args`: starts it and the next planned
// ones early.
void OfferPlanned(const QStringList& args);

// A trial row's arguments as run side by side: the packing limit becomes
// the row's share of it (the limit divided by the task count), so the
// trials running together stay within the limit. Unchanged with one task.
QStringList TrialArgs(QStringList args);

// The run of ExternalRun side by side: taken from an early run or made
// through the same slots and memory.
int RunSideBySide(const QString& program, const QStringList& args, bool hidden);

} // namespace shared
