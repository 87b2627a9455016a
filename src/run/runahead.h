#pragma once
// Trial runs started before their turn, so that several run at once while the
// road still takes every decision one run at a time, in table order.
//
// The road offers the runs it expects to make soon (Start); each goes to the
// task pool with its archive written under a spare name of its own. When the
// road comes to a run in its turn, it asks for it (Take): only a run started
// early with exactly the same program and arguments counts, and its archive is
// moved to the name the run itself would have written. Anything else (a gate
// that has closed since, arguments that a result changed) is run in its turn
// as before, and what was started early for nothing is deleted. So the sizes
// the road measures, and everything it decides from them, are what running
// one at a time gives, whatever order the early runs finish in.
#include "run/taskpool.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace shared {

// What a run will hold while it goes, in bytes, as the pool charges it:
// (program, args, declared) -> bytes, where `declared` is the packing limit
// the run was given with (RunAhead::Start, RunAhead::Run). Called on the
// pool's sizing thread, so it must not read the road's state.
using RunNeed = std::function<qint64(const QString& program, const QStringList& args, qint64 declared)>;

// A run's own thread switch, for runs that may take more threads when cores
// are spare: the argument at `at` is `prefix` and the designed `threads`, and
// the run may be given up to `most` (at -1: the run keeps its arguments as
// they are, and counts as `threads` while it goes).
struct ThreadSwitchAt {
    int at = -1;
    QString prefix;
    int threads = 1;
    int most = 0;
};
// (program, args) -> where its switch is. Called on the road's thread.
using RunThreads = std::function<ThreadSwitchAt(const QString& program, const QStringList& args)>;
// The arguments with the switch set to `threads`.
QStringList WithThreads(const QStringList& args, const ThreadSwitchAt& at, int threads);

class RunAhead {
public:
    // tasks: runs at once, the road's own run in its turn included.
    // memoryLimit: bytes the runs may need together; need tells what one run
    // needs (empty: what it was declared with). stopRuns ends every run going
    // (the launcher's stop); resume lets runs start again after it, unless
    // the user asked the road to stop. ahead: early runs that may be pending
    // at once, going or waiting for a slot (0: as many as the tasks).
    // threads: where a run's thread switch is; with cores (the machine's, 0:
    // none handed out) a run that starts while cores are spare is made with
    // more threads than its arguments say (TaskPool), its need reckoned for
    // the most it may get. Taking a run in its turn compares the arguments
    // as the road made them, so an early run counts whatever it was given.
    RunAhead(int tasks, qint64 memoryLimit, std::function<void()> stopRuns, std::function<void()> resume,
             RunNeed need = {}, int ahead = 0, RunThreads threads = {}, int cores = 0);
    // Stops the runs still going, waits for them and deletes their archives.
    ~RunAhead();
    RunAhead(const RunAhead&) = delete;
    RunAhead& operator=(const RunAhead&) = delete;

    int Tasks() const { return tasks_; }
    int Ahead() const { return ahead_; }
    // The threads the runs going hold together, as the pool counts them.
    int ThreadsInUse() const { return pool_->ThreadsInUse(); }
    // Early runs offered and not yet taken or dropped.
    int Pending() const { return int(runs_.size()); }
    // True when a run with these arguments was started early and not taken.
    bool Has(const QString& program, const QStringList& args) const;

    // Starts `program args` early when it may: `output` (a path as runs name
    // it, "res/...") must be one of the arguments and must not exist yet (a
    // run onto an existing archive would add to it), the same run must not be
    // pending already (unless its list files read otherwise now than when it
    // was offered: that one is dropped, and this one takes its place), and
    // fewer than `ahead` early runs may be pending. The
    // spare name is output + ".ahead<n>.arc", n counting the early runs of
    // this object (several may write the same output, one after another, in
    // their turns). `mark` tells the caller's runs apart (DropAllBut).
    // Returns true when it was started.
    //
    // `declared`: the packing limit the run is made with, in bytes, as its
    // row says (the archiver's -lc); 0 or less: the whole memory limit. The
    // pool charges it, or what `need` makes of it.
    // `appends`: the run adds a part to `output`, which may exist by then
    // (the finals of an item, no "-u": what the part holds does not depend
    // on what the archive holds). It is started into a new archive under the
    // spare name all the same; its turn moves that to `output` when there is
    // none, and otherwise joins its part to `output` (`program j OUTPUT
    // SPARE`), which gives the bytes the run would have added. An early run
    // that failed, or a join that failed, is run again in its turn.
    bool Start(const QString& program, const QStringList& args, const QString& output, bool hidden,
               int mark = 0, bool appends = false, qint64 declared = 0);

    // The run in its turn, returning its exit status. When the same run was
    // started early it waits for that one and moves its archive (if it left
    // one) to the run's own name; otherwise it makes the run now, through the
    // same pool, so it too waits for a slot and for memory. Either way the
    // run goes before the early runs still waiting (TaskPool::Hurry). The launcher's
    // errors are thrown here as they would have been by a run made at once.
    // An early run whose output name has been taken since (by a run that
    // left its archive) is not used: the run in its turn adds to that archive.
    // Nor is one whose list files ("@LIST" arguments) read otherwise now than
    // when it was offered (a group joined a method's list since): the
    // arguments are the same, the files they name are not, so it is dropped
    // and the run made again. `declared` as for Start, for a run made now.
    int Run(const QString& program, const QStringList& args, bool hidden, qint64 declared = 0);

    // Drops every pending run: stops them, waits for them and deletes their
    // archives. The road calls it where the runs it offered no longer apply
    // (the end of a group), and never while a run of its own is going.
    void DropAll();
    // Drops the pending runs whose mark is not one of `keep`, and keeps those
    // that have one pending. Of the dropped runs, those still waiting never start;
    // those going are stopped (the launcher's StopRun), and their archives
    // are deleted once they have ended.
    void DropAllBut(const std::vector<int>& keep);
    // Drops the pending runs marked `mark`, as DropAllBut drops them.
    void DropMarked(int mark);
    // The marks of the pending runs, each once.
    std::vector<int> Marks() const;
    // Drops the pending run with exactly these arguments, if any: the road
    // passed its row without making it (its gate had closed). As in
    // DropAllBut, a waiting run never starts and a going one is stopped,
    // its archive deleted once it has ended; either way its place is free
    // for the next.
    void Drop(const QString& program, const QStringList& args);

private:
    struct Early {
        QString program;
        QStringList args;         // as the run in its turn would be made
        QString output;           // file-system path of the run's own archive
        QString spare;            // file-system path the early run writes
        QStringList earlyArgs;    // as the early run was made, writing the spare
        QList<QStringList> lists; // the lines of each "@LIST" argument when offered
        int index = -1;           // in the pool
        int mark = 0;
        bool appends = false;
        ThreadSwitchAt threads; // its thread switch in earlyArgs
        qint64 declared = 0;    // its packing limit, in bytes
        std::shared_ptr<int> status;
    };

    // A run no longer wanted: never started if it waits; stopped if it goes,
    // its archive deleted once it has ended.
    void Abandon(const Early& run);
    // Deletes the archives of dropped runs that have ended since.
    void SweepDropped();

    std::unique_ptr<TaskPool> NewPool() const;
    int Submit(const QString& program, const QStringList& args, const ThreadSwitchAt& threads, bool hidden,
               qint64 declared, std::shared_ptr<int> status);
    ThreadSwitchAt SwitchOf(const QString& program, const QStringList& args) const;

    const int tasks_;
    const int ahead_;
    const qint64 memoryLimit_;
    const std::function<void()> stopRuns_;
    const std::function<void()> resume_;
    const RunNeed need_;
    const RunThreads threads_;
    const int cores_;
    std::unique_ptr<TaskPool> pool_;
    std::vector<Early> runs_;    // in the order offered
    std::vector<Early> dropped_; // dropped while they went: deleted when ended
    int spareCount_ = 0;         // numbers the spare archives of this object
};

} // namespace shared
