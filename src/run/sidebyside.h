#pragma once
// Trial runs side by side, as the road of one item uses them: with the
// window's "Parallel processing of tasks" box ticked and N tasks, the runs of
// the trial rows the road expects next are started early (RunAhead), up to
// 3 N offered and N going at once, while the road itself still walks every
// row in its order and
// decides everything from the sizes as one task would.
#include "run/externalrun.h"
#include "run/runahead.h"
#include "run/runtable.h"
#include "shared/state.h"

#include <functional>
#include <memory>
#include <vector>

namespace shared {

// A row the road expects to come to, with everything that decides whether it
// runs: its run (the one in its table: the runner finds the row's place in
// the plan by it), the conditions its runner asks besides the gate (nullptr:
// none), a condition on the whole row (`also`) and a test of its run
// (`runIf`), and the chain flag an archive of at least 1 byte raises.
struct PlanRow {
    const TrialRun* run;
    Gate also = nullptr;
    RunTest runIf = nullptr;
    bool GroupState::*produced = nullptr;
    // The run adds a part to the item's archive ({TrialArchive}), which may
    // exist already: it is started early into an archive of its own, which
    // its turn joins to the item's (RunAhead::Start).
    bool appends = false;
};

// While the object lives (one item), runs go side by side when tasks > 1,
// together within the packing limit (ArchiverNeed), and with `ticked` (the
// "Parallel processing" box) the road makes none of its fixed pauses and an
// archiver run that starts while cores are idle is made with more threads
// (ArchiverThreads): the cores the runs going leave, shared with the runs
// waiting for the free slots; a run alone (one task, or the last parts at
// the end) gets the most. Every stage of the archiver writes the same bytes
// on any number of threads and keeps within -lc, so only the time changes.
// It holds the item's early runs and plans, which the functions below reach
// while it lives, and it is the way ExternalRun makes runs meanwhile
// (RunWay): a run in its turn is taken from an early run or made through the
// same slots and memory, a run alone may get the most threads, and a run
// whose gate closed drops the early run with its arguments.
class SideBySideItem final : private RunWay {
public:
    // tasks: the task count; limitMb: the packing limit in megabytes.
    SideBySideItem(int tasks, qint64 limitMb, bool ticked = false);
    // Stops the early runs nobody took and deletes their archives.
    ~SideBySideItem();
    SideBySideItem(const SideBySideItem&) = delete;
    SideBySideItem& operator=(const SideBySideItem&) = delete;

    struct State; // in sidebyside.cpp

private:
    int Run(const QString& program, const QStringList& args, bool hidden) override;
    void Passed(const QString& program, const QStringList& args) override;
    bool PausesSkipped() const override;

    std::unique_ptr<State> state_;
    State* previous_; // the item's before, back when this one ends
    RunWayScope way_;
};

bool SideBySide();

// The cores the runs share: the machine's, unless a test set its own (0:
// the machine's again). Read when an item starts.
void SetRunCores(int cores);
int RunCores();

// The most threads an archiver run is made with.
inline constexpr int kMostRunThreads = 8;

// Where the archiver's own thread switch is in a run's arguments, when the
// run may be made with more threads: an "a" run of the item's archiver with
// one "-mtN" and that one the designed {ThreadSwitch} (not "single thread").
// Left as designed: other programs and commands, a grzip stage (whose count
// the grzip switch gives through the same -mt) and a zpaq stage without a
// count of its own (the outside program would get it). `threads`: the
// designed count ("-mtN" or "-mmtN"; 1 when none).
ThreadSwitchAt ArchiverThreads(const QString& arcExe, const QString& program, const QStringList& args);
// True while an item runs with the "Parallel processing" box ticked: the
// fixed pauses between runs (shared::Pause and the road's own) are left out.
// They only wait for time to pass; nothing the road decides reads the clock
// (the elapsed-time captions aside), so the results stay the same bytes.
bool PausesSkipped();

// The rows expected next, in their order; replaces the earlier plan.
void PlanRows(std::vector<PlanRow> rows);
// The rows of a group after this one, offered once this group's own
// planned rows are all going or closed, so that the slots a group's last
// slow trials leave free do the next groups' work. Called for several groups
// in turn, it plans them in that order. `enter` turns the road state into
// the one that group starts its trials with; it runs on a copy, installed
// while that group's rows are planned (`plan`), gated and expanded. The
// group's list file must be written before. The later groups' runs keep
// `tasks` places of the early runs free for this group's own. Replaced by
// the next PlanRows; a run in its turn takes such a run as any other.
void PlanLaterGroup(int group, std::function<void()> enter, std::function<std::vector<PlanRow>()> plan);
// Early runs no longer apply (the end of a group): stopped and deleted, but
// for those offered for the later groups (PlanLaterGroup).
void DropEarlyRuns();

// Final rows whose method lists can no longer change (the executable
// group's after it chose, every one once the last group chose), started early
// beside the runs still to come, each into an archive of its own that its
// turn joins to the item's (PlanRow::appends, which these rows get). Every
// offer of early runs (OfferFrom, OfferPlanned) starts them first, before the
// rows planned next, so that the long final packs go from the first free
// slot on; each is started when its row's conditions hold (its tag won), and
// kept across the ends of groups until EndEarlyFinals. A row held already
// (the same run) is not held twice. Offered again, a row whose run goes on a
// list that reads otherwise now is started afresh and the old run dropped
// (RunAhead::Start); a run whose list changed after all is not used in its
// turn either (RunAhead::Run), which packs again. The trial rows' tables
// come through shared::OfferFinalsEarly of run/trialrow.h.
void OfferFinalsEarly(const std::vector<PlanRow>& rows);
// The finals are done: what OfferFinalsEarly still holds goes, and so do its
// early runs nobody took.
void EndEarlyFinals();

// Called by a runner just before it decides on `row`: starts early the
// runs of this row and the next planned ones whose gates are open now, then,
// while there is room, the runs of PlanRuns. A row that raises the same
// chain flag as an earlier row still to come whose gate is open (a weaker
// mode of ZPAQ, MCM or Kanzi after the stronger one) is not started early
// when its gate closes once the flag is raised, which is the usual case
// (the stronger one gives an archive); when it does not, the row runs in
// its turn. A row whose gate stays open with the flag raised (MCM 0.83's
// max mode) starts early as any other.
void OfferFrom(const TrialRun& row);

// The same for a loop that builds its runs' arguments itself: the runs it
// will make, in order, each with the archive it writes and its gate.
struct PlannedRun {
    QStringList args;
    QString output;
    Gate gate = nullptr;
    // The packing limit the run is made with (its -lc), in megabytes, when
    // it is not the item's own (0): the pool charges it while the archiver
    // has not said what the run needs.
    int packingMb = 0;
};
void PlanRuns(std::vector<PlannedRun> runs);
// Just before the loop makes the run `args`: starts it and the next planned
// ones early, but not a run that adds (-u) to the archive of a run before it
// still to come (it could not be used).
void OfferPlanned(const QStringList& args);

// What an archiver run will hold while it packs, in bytes: the archiver
// reckons it from the files, the chains and the limits of the run itself
// (`a ... --need`), and it is never more than the run's own packing limit,
// `declared` (the item's, or its planned run's, PlannedRun::packingMb).
// Every run keeps its whole packing limit, as with one task, so it writes
// the same bytes; the pool starts runs side by side only while their needs
// fit the limit together. Another program, another command, or no answer
// counts as `declared`. `arcExe` is the item's archiver: this runs off the
// worker thread, where the road's state is not read.
qint64 ArchiverNeed(const QString& arcExe, const QString& program, const QStringList& args, qint64 declared);

} // namespace shared
