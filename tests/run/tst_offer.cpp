// Which runs the road starts early: the planned rows whose gates are open,
// but not a weaker mode offered while a stronger one that raises the same
// chain flag is still to come; and a run whose row the road passes without
// making it is dropped and stopped.
#include "platform/filesystem.h"
#include "platform/launcher.h"
#include "run/externalrun.h"
#include "run/sidebyside.h"
#include "run/trialrow.h"
#include "shared/seams.h"
#include "shared/state.h"
#include "testsupport.h"

#include <QTest>

#include <mutex>

using namespace shared;

namespace {

// Records the runs and makes none of them.
class RecordingLauncher : public platform::Launcher {
public:
    RecordingLauncher() { platform::SetLauncher(this); }
    ~RecordingLauncher() override { platform::SetLauncher(nullptr); }
    int Run(const QString&, const QStringList& args, bool) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        tags << args.value(1).section('_', 1).section(".arc", 0, 0);
        if (writes)
            platform::WriteTextLines(FilePath(args.value(1)), {"archive"});
        return 0;
    }
    // Each run leaves its archive (a line of text) under the name it was given.
    bool writes = false;
    void StopCurrent() override {}
    void ClearStop() override {}
    void StopRun(const QStringList& args) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopped << args.value(1).section('_', 1).section(".arc", 0, 0);
    }
    QStringList Stopped()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return stopped;
    }
    QStringList Tags()
    {
        std::lock_guard<std::mutex> guard(lock_);
        QStringList sorted = tags;
        sorted.sort();
        return sorted;
    }

private:
    std::mutex lock_;
    QStringList tags;
    QStringList stopped;
};

class SilentProgress final : public Progress {
public:
    void ItemName(const QString&) override {}
    void Step(const QString&) override {}
    void Trial(const QString&) override {}
    void Elapsed(const QString&) override {}
    void ItemsLeft(int) override {}
    void Status(const QString&) override {}
    void OptimizedFiles(qint64, qint64) override {}
    void SavedSpace(const QString&, const QString&, const QString&) override {}
    void StartCaption(const QString&) override {}
    void Line(int, const QString&) override {}
    void QueueDone(const QString&) override {}
};

bool ZpaqNotYet() { return !ThisGroup().zpaqProduced; }
bool Closed() { return false; }

// The strongest ZPAQ mode, two weaker ones after it, a row of another
// family, a closed row, and a weaker mode of a family whose strong row is
// closed.
const TrialRow Rows[] = {
    {.run = {"", "zpaq_m5", "a {ExtTrialArchive}", nullptr, Measure::None},
     .produced = &GroupState::zpaqProduced},
    {.run = {"", "zpaq_m4", "a {ExtTrialArchive}", ZpaqNotYet, Measure::None},
     .produced = &GroupState::zpaqProduced},
    {.run = {"", "zpaq_m3", "a {ExtTrialArchive}", ZpaqNotYet, Measure::None},
     .produced = &GroupState::zpaqProduced},
    {.run = {"", "copy", "a {ExtTrialArchive}", nullptr, Measure::None}},
    {.run = {"", "mcm084_max", "a {ExtTrialArchive}", Closed, Measure::None},
     .produced = &GroupState::mcmProduced},
    {.run = {"", "mcm084_high", "a {ExtTrialArchive}", nullptr, Measure::None},
     .produced = &GroupState::mcmProduced},
    {.run = {"", "lpaq8", "a {ExtTrialArchive}", nullptr, Measure::None}},
};

bool McmNotYet() { return !ThisGroup().mcmProduced; }

// Two versions of one family under one chain flag: the second version's
// strongest mode runs whatever the first gave, its weaker one only when
// nothing of the family gave an archive.
const TrialRow FamilyRows[] = {
    {.run = {"", "mcm084_max", "a {ExtTrialArchive}", nullptr, Measure::None},
     .produced = &GroupState::mcmProduced},
    {.run = {"", "mcm083_max", "a {ExtTrialArchive}", nullptr, Measure::None},
     .produced = &GroupState::mcmProduced},
    {.run = {"", "mcm083_high", "a {ExtTrialArchive}", McmNotYet, Measure::None},
     .produced = &GroupState::mcmProduced},
};

// Open in the later groups from their start; in group 0 once the test says.
bool lateGateOpen = false;
bool LateGate() { return lateGateOpen || ThisGroup().groupIndex > 0; }

// A group's rows: one open, one whose gate opens later (a size to come).
const TrialRow GroupRows[] = {
    {.run = {"", "copy", "a {ExtTrialArchive}", nullptr, Measure::None}},
    {.run = {"", "lpaq8", "a {ExtTrialArchive}", LateGate, Measure::None}},
};

std::vector<PlanRow> GroupPlan()
{
    std::vector<PlanRow> plan;
    AddPlanRows(GroupRows, &plan);
    return plan;
}

void NameGroup(int group)
{
    ThisGroup() = GroupState{};
    ThisGroup().groupIndex = group;
    for (size_t i = 0; i < MethodTags.size(); ++i)
        ThisGroup().extTrialArchive.at(i) =
            "res/t_" + Text(MethodTags[i].tag) + QString::number(group) + ".arc";
}

// What every case runs in: a program folder, the recording launcher, the
// seams and a road state of its own, with the item's trial archive named.
struct Scene {
    Scene() { ThisItem().trialArchive = "res/t"; }
    testsupport::ProgramFolder folder;
    RecordingLauncher launcher;
    PlainOptions options;
    SilentProgress progress;
    const SeamsScope seams{options, progress};
    RoadState road;
    const RoadScope scope{road};
};

} // namespace

class OfferTest : public QObject {
    Q_OBJECT

private slots:
    void weakerModesWaitAndPassedRunsGo()
    {
        Scene scene;
        RecordingLauncher& launcher = scene.launcher;
        for (size_t i = 0; i < MethodTags.size(); ++i)
            ThisGroup().extTrialArchive.at(i) = "res/t_" + Text(MethodTags[i].tag) + ".arc";

        const SideBySideItem item(4, 2000);
        std::vector<PlanRow> plan;
        AddPlanRows(Rows, &plan);
        PlanRows(std::move(plan));
        OfferFrom(Rows[0].run);
        // m5 and the rows of other families; the weaker ZPAQ modes wait for
        // m5's result; MCM's high mode goes, its max mode being closed.
        QTRY_COMPARE_WITH_TIMEOUT(launcher.Tags(), (QStringList{"copy", "lpaq8", "mcm084_high", "zpaq_m5"}),
                                  testsupport::LongWaitMs);

        // m5 in its turn gave no archive: m4 is now the strongest mode to
        // come and takes m5's place; m3 still waits for it.
        QVERIFY(ExternalRun("res/arc", ExpandArgs(Rows[0].run.args, Rows[0].run.tag)));
        OfferFrom(Rows[1].run);
        QTRY_COMPARE_WITH_TIMEOUT(launcher.Tags(),
                                  (QStringList{"copy", "lpaq8", "mcm084_high", "zpaq_m4", "zpaq_m5"}),
                                  testsupport::LongWaitMs);
        // m4's row is passed (its gate closed after all): its early run is
        // dropped and stopped, and m3 is now the strongest mode to come.
        QVERIFY(!ExternalRun("res/arc", ExpandArgs(Rows[1].run.args, Rows[1].run.tag), Closed));
        QCOMPARE(launcher.Stopped(), QStringList{"zpaq_m4"});
        OfferFrom(Rows[2].run);
        QTRY_COMPARE_WITH_TIMEOUT(
            launcher.Tags(), (QStringList{"copy", "lpaq8", "mcm084_high", "zpaq_m3", "zpaq_m4", "zpaq_m5"}),
            testsupport::LongWaitMs);
    }

    // Which runs may be made with more threads: an archiver "a" run whose
    // one thread switch is the designed one; not another program or
    // command, not "single thread", not a chain whose grzip stage takes the
    // grzip count through -mt, nor one whose zpaq stage would hand -mt to
    // the zpaq program.
    void runsThatMayTakeMoreThreads_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("singleThread");
        QTest::addColumn<int>("at"); // the switch's index, -1: kept as designed
        QTest::addColumn<int>("threads");
        const QStringList lzma{"a", "-mx", "-r", "-m=rep:64mb+lzma:a1", "-mt2", "res/t.arc", "@res/l.txt"};
        QTest::newRow("lzma trial") << "res/arc" << lzma << false << 4 << 2;
        QTest::newRow("single thread")
            << "res/arc" << QStringList{"a", "-m=lzma", "-mt1", "res/t.arc"} << true << -1 << 1;
        QTest::newRow("7-Zip") << "res/7z" << QStringList{"a", "-mmt2", "res/t.7z"} << false << -1 << 2;
        QTest::newRow("another command")
            << "res/arc" << QStringList{"x", "-mt2", "res/t.arc"} << false << -1 << 2;
        QTest::newRow("grzip count of 2")
            << "res/arc" << QStringList{"a", "-m=rep:64mb+tempfile+grzip:8mb:m1", "-mt2", "res/t.arc"}
            << false << -1 << 2;
        QTest::newRow("grzip chain alone")
            << "res/arc" << QStringList{"a", "-m=grzip:m2", "-mt2", "res/t.arc"} << false << -1 << 2;
        QTest::newRow("grzip for one kind, thread switch")
            << "res/arc" << QStringList{"a", "-mx", "-mc:ppmd/grzip:m1", "-mt2", "res/t.arc"} << false << 3
            << 2;
        QTest::newRow("zpaq with its own count")
            << "res/arc" << QStringList{"a", "-m=rep:64mb+zpaq:\"m5 -t4\"", "-mt2", "res/t.arc"} << false << 2
            << 2;
        QTest::newRow("zpaq without a count")
            << "res/arc" << QStringList{"a", "-m=rep:64mb+zpaq:m3", "-mt2", "res/t.arc"} << false << -1 << 2;
        QTest::newRow("two switches")
            << "res/arc" << QStringList{"a", "-mt2", "-mt2", "res/t.arc"} << false << -1 << 2;
        QTest::newRow("another count")
            << "res/arc" << QStringList{"a", "-mt4", "res/t.arc"} << false << -1 << 4;
    }
    void runsThatMayTakeMoreThreads()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(bool, singleThread);
        QFETCH(int, at);
        QFETCH(int, threads);
        Scene scene;
        scene.options.Set(Switch::SingleThread, singleThread);
        const ThreadSwitchAt found = ArchiverThreads("res/arc", program, args);
        QCOMPARE(found.at, at);
        QCOMPARE(found.threads, threads);
        QCOMPARE(found.most, at < 0 ? 0 : kMostRunThreads);
        if (at >= 0)
            QCOMPARE(WithThreads(args, found, 6).at(at), QString("-mt6"));
    }

    // A mode under the same chain flag as a stronger one still to come
    // waits only when the flag would close its gate.
    void modeThatRunsAnywayStartsAtOnce()
    {
        Scene scene;
        RecordingLauncher& launcher = scene.launcher;
        for (size_t i = 0; i < MethodTags.size(); ++i)
            ThisGroup().extTrialArchive.at(i) = "res/t_" + Text(MethodTags[i].tag) + ".arc";
        const SideBySideItem item(4, 2000);
        std::vector<PlanRow> plan;
        AddPlanRows(FamilyRows, &plan);
        PlanRows(std::move(plan));
        OfferFrom(FamilyRows[0].run);
        QTRY_COMPARE_WITH_TIMEOUT(launcher.Tags(), (QStringList{"mcm083_max", "mcm084_max"}),
                                  testsupport::LongWaitMs);
        QVERIFY(!ThisGroup().mcmProduced);
    }

    // The groups after this one get early runs in their order, but leave
    // as many places as there are tasks to this group's own rows, whose
    // gates open later; and what they started survives this group's end and
    // is taken in their turn.
    void laterGroupsLeaveRoomForThisOne()
    {
        Scene scene;
        RecordingLauncher& launcher = scene.launcher;
        NameGroup(0);
        lateGateOpen = false;

        const SideBySideItem item(2, 2000); // six early runs, four for later groups
        PlanRows(GroupPlan());
        for (int later = 1; later <= 3; ++later)
            PlanLaterGroup(
                later, [later] { NameGroup(later); }, GroupPlan);
        OfferFrom(GroupRows[0].run);
        QTRY_COMPARE_WITH_TIMEOUT(launcher.Tags(), (QStringList{"copy0", "copy1", "copy2", "lpaq81"}),
                                  testsupport::LongWaitMs);
        // This group's second row opens: it still finds a place.
        QVERIFY(ExternalRun("res/arc", ExpandArgs(GroupRows[0].run.args, GroupRows[0].run.tag)));
        lateGateOpen = true;
        OfferFrom(GroupRows[1].run);
        QTRY_COMPARE_WITH_TIMEOUT(launcher.Tags(),
                                  (QStringList{"copy0", "copy1", "copy2", "lpaq80", "lpaq81"}),
                                  testsupport::LongWaitMs);
        QVERIFY(ExternalRun("res/arc", ExpandArgs(GroupRows[1].run.args, GroupRows[1].run.tag)));

        // The next group takes what was started for it: nothing is run again.
        DropEarlyRuns();
        NameGroup(1);
        PlanRows(GroupPlan());
        for (const TrialRow& row : GroupRows) {
            OfferFrom(row.run);
            QVERIFY(ExternalRun("res/arc", ExpandArgs(row.run.args, row.run.tag)));
        }
        QCOMPARE(launcher.Tags(), (QStringList{"copy0", "copy1", "copy2", "lpaq80", "lpaq81"}));
        QVERIFY(launcher.Stopped().isEmpty());
    }

    // A loop's planned runs: the second adds (-u) to the first one's archive,
    // so it is not started early (it could only pack everything into an
    // archive its turn cannot use); the third goes early as usual.
    void updateOfAnEarlierArchiveWaits()
    {
        Scene scene;
        RecordingLauncher& launcher = scene.launcher;
        launcher.writes = true;
        const QStringList first{"a", "res/t_lzma.arc", "@list"};
        const QStringList update{"a", "res/t_lzma.arc", "-u", "@list"};
        const QStringList other{"a", "res/t_ppmd.arc", "@list"};
        {
            const SideBySideItem item(4, 2000);
            PlanRuns({{first, "res/t_lzma.arc"}, {update, "res/t_lzma.arc"}, {other, "res/t_ppmd.arc"}});
            for (const QStringList& args : {first, update, other}) {
                OfferPlanned(args);
                QCOMPARE(ExternalRun("res/arc", args), true);
            }
        }
        // Made once each: the update in its turn, onto the first's archive.
        QCOMPARE(launcher.Tags(), (QStringList{"lzma", "lzma", "ppmd"}));
    }
};

QTEST_GUILESS_MAIN(OfferTest)
#include "tst_offer.moc"
