// The later trials of one extension group: the slow compressors with their
// chains and budgets, the numbered trials with the extension filters and slot
// marks, and the level ladder. A recording launcher stands in for the
// archiver and leaves scripted archives at the output names; a recording
// desktop notes every pause and elapsed-time update without waiting.
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "fakewindow.h"
#include "testsupport.h"

#include "app/controls.h"
#include "platform/desktop.h"
#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "run/runtable.h"
#include "shared/state.h"
#include "worker/laddertrials.h"
#include "worker/phases.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QTest>

#include <map>
#include <memory>

using namespace shared;
using testsupport::FakeDesktop;
using testsupport::FakeWindow;
using testsupport::RecordedRun;
using testsupport::RecordingLauncher;

namespace {

// Index order is the level number used by SetLevel, RunGroup and every data row, from 0 for "fast"
// to 6 for "extreme2". SetLevel turns each entry into a level through LevelOfWord, so the spelling
// has to be a word it accepts.
const QStringList Levels = {"fast", "normal", "good", "best", "ultra", "extreme", "extreme2"};
// Runs parallel to Levels, one total per level, and replaces "{T}" in expected captions. For
// example, level 2 ("good") turns "7 / {T}" into "7 / 12".
const int LevelTotals[] = {3, 6, 12, 15, 20, 27, 32};

// The expected arguments, written out the way the archiver receives them.
const QString Trial = "res/~tmp_velmora_t.arc_";
// Must equal "@" plus the groupListFile that init builds from tempBaseName, because the archiver
// reads the group's file list from this last argument.
const QString List = "@res/~tmp_velmora_t_0_in.txt";
// Mx puts these switches after "-mx" and before the method. MxC puts them after the extra "-mc"
// switches and before the thread switch.
const QStringList Common = {"-r", "-t", "-ep1", "-di", "-lc2000mb", "-ld1600mb"};
// Init copies R into repPrefix and L into repL8192Prefix, so the expected chains below begin
// exactly as the worker builds them.
const QString R = "-m=rep:512mb";
const QString L = "-m=rep:512mb:l8192";
const QString Lz = "d128mb:fb128";
// Ends with "+" so a final compressor can be appended directly, as in DictLzp +
// "ppmd:mem512mb:o16".
const QString DictLzp = "+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile+";

// Trial equals init's trialArchive plus "_", so Out(tag) matches extTrialArchive for that tag. For
// example, Out("ppmd") is Trial + "ppmd0.arc".
QString Out(const QString& tag) { return Trial + tag + "0.arc"; }

// The layout is "a", "-mx", the common switches, method, thread, output archive, then list. Script
// reads the archive at size-2 and oneThreadEverywhere reads the thread at size-3, so both depend
// on this order. Rows using the "grzip" chains pass "-mt4".
QStringList Mx(const QString& tag, const QString& method, const QString& thread = "-mt2")
{
    return QStringList{"a", "-mx"} + Common + QStringList{method, thread, Out(tag), List};
}

// For the variants with no explicit method, any "-mc" switches go before the common ones and the
// thread is always "-mt2". MxC("lzmamyx", {}) yields a, -mx, the six common switches, -mt2,
// archive, list.
QStringList MxC(const QString& tag, const QStringList& mc)
{
    return QStringList{"a", "-mx"} + mc + Common + QStringList{"-mt2", Out(tag), List};
}

// One expected launch for the ".BMP" group in init's state, listed in the order the phases start
// them.
struct ExpectedRun {
    // A row is expected whenever from <= the level under test. So a row with from 2 appears at
    // "good" and at every level above it.
    int from;        // first level (index into Levels) that runs it
    QString caption; // "{T}" stands for the level's TrialTotal
    QString tag;
    QStringList args;
};

// One ".BMP" group whose probes found MM, delta, dict and exe2 helpful and
// MM-1 better; every budget within its limit; every run leaves an archive.
const std::vector<ExpectedRun>& BmpGroupRuns()
{
    // clang-format off
    static const std::vector<ExpectedRun> runs = {
        {0, "External - Kanzi TPAQX",     "bcj22",       Mx("bcj22", R + "+kanzi23:\"b 5m -e TPAQX -t None\"")},
        {0, "External - Kanzi CM+BWTS",   "knz_cm_bwts", Mx("knz_cm_bwts", R + "+kanzi23:\"b 16m -e CM -t BWTS\"")},
        {0, "External - zpaq (m5)",       "zpaq_m5",     Mx("zpaq_m5", R + "+zpaq:\"m5 -t4\"")},
        {0, "External - paq8px",          "paq8px",      Mx("paq8px", "-m=paq8px159:3+rep:512mb")},
        {0, "External - lpaq8",           "lpaq8",       Mx("lpaq8", R + "+lpaq8:6")},
        {0, "External - Razor",           "razor",       Mx("razor", R + "+razor1037:64M")},
        {0, "External - MCM 0.84 (max)",  "mcm084_max",  Mx("mcm084_max", R + "+mcm084:x7")},
        {0, "1 / {T}",  "ppmd",     Mx("ppmd", R + DictLzp + "ppmd:mem512mb:o16")},
        {0, "2 / {T}",  "lzma",     Mx("lzma", R + "+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:" + Lz)},
        {0, "3 / {T}",  "lzmamyx",  MxC("lzmamyx", {})},
        {1, "4 / {T}",  "def",      Mx("def", R + DictLzp + "grzip:8mb:m1:l2048:h15:a", "-mt4")},
        {1, "5 / {T}",  "jpg7",     Mx("jpg7", R + "+exe+delta+lzma:a1:bt4:mc0:lc8:lp0:pb0:" + Lz)},
        {1, "6 / {T}",  "lzma2",    Mx("lzma2", R + "+exe2+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:" + Lz)},
        {1, "filter - 1 / 3", "d3p",  Mx("d3p", R + "+delta+tempfile+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile+ppmd:mem512mb:o16")},
        {1, "filter - 2 / 3", "d3",   Mx("d3", R + "+mm+lzp:256mb:92%:145:h23:d1mb+tempfile+grzip:8mb:m1:l2048:h15:a", "-mt4")},
        {1, "filter - 3 / 3", "bmp7", Mx("bmp7", R + "+exe+delta+tempfile+lzma:a1:bt4:mc0:lc5:lp0:pb0:" + Lz)},
        {1, "filter - MM-1", "mm1_lzma", Mx("mm1_lzma", R + "+mm:c1+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:" + Lz)},
        {2, "filter - 1 / 1", "ppmd4", Mx("ppmd4", R + DictLzp + "ppmd:o4:mem512mb")},
        {2, "7 / {T}",  "wav7",     Mx("wav7", R + "+tta:m3")},
        {2, "8 / {T}",  "bmp7",     Mx("bmp7", R + "+exe+delta+tempfile+lzma:a1:bt4:mc0:lc5:lp0:pb0:" + Lz)},
        {2, "9 / {T}",  "d3p",      Mx("d3p", R + "+delta+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile+ppmd:mem512mb:o16")},
        {2, "10 / {T}", "lzma2myx", MxC("lzma2myx", {"-mc:exe/exe2"})},
        {2, "11 / {T}", "d4",       Mx("d4", R + DictLzp + "grzip:8mb:m3:l2048:h15:a", "-mt4")},
        {2, "12 / {T}", "jpg72",    Mx("jpg72", R + "+exe2+delta+tempfile+lzma:a1:bt4:mc0:lc8:lp0:pb0:" + Lz)},
        {3, "13 / {T}", "d3",       Mx("d3", R + "+mm+lzp:256mb:92%:145:h23:d1mb+tempfile+grzip:8mb:m1:l2048:h15:a", "-mt4")},
        {3, "14 / {T}", "d4p",      Mx("d4p", R + "+mm+delta+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile+ppmd:o4:mem512mb")},
        {3, "15 / {T}", "d4w",      Mx("d4w", R + "+exe+delta+tempfile+lzma:a1:bt4:mc0:lc0:lp1:pb2:" + Lz)},
        {4, "16 / {T}", "ppmd4",    Mx("ppmd4", R + DictLzp + "ppmd:o4:mem512mb")},
        {4, "17 / {T}", "ppmd10",   Mx("ppmd10", R + DictLzp + "ppmd:o10:mem512mb")},
        {4, "18 / {T}", "ppmd12",   Mx("ppmd12", R + DictLzp + "ppmd:o12:mem512mb")},
        {4, "19 / {T}", "ppmd16",   Mx("ppmd16", R + "+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:305:h23:d1mb+tempfile+ppmd:o32:mem512mb")},
        {4, "20 / {T}", "ppmd24",   Mx("ppmd24", R + "+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:225:h23:d1mb+tempfile+ppmd:o24:mem512mb")},
        {5, "21 / {T}", "bcj11",    Mx("bcj11", R + "+mm+delta+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile+ppmd:o16:mem512mb")},
        {5, "22 / {T}", "bcj12",    Mx("bcj12", R + "+dict:128mb+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:" + Lz)},
        {5, "24 / {T}", "d8",       Mx("d8", R + "+exe+tempfile+lzma:a1:bt4:mc0:lc0:lp1:pb2:" + Lz)},
        {5, "25 / {T}", "d16",      Mx("d16", R + DictLzp + "grzip:8mb:m1:l2048:h15:a:d", "-mt4")},
        {5, "26 / {T}", "d32",      Mx("d32", R + DictLzp + "grzip:8mb:m2:l2048:h15:a", "-mt4")},
        {6, "27 / {T}", "ppmd20",   Mx("ppmd20", R + "+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:185:h23:d1mb+tempfile+ppmd:o20:mem512mb")},
        {6, "28 / {T}", "ppmd28",   Mx("ppmd28", R + "+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:265:h23:d1mb+tempfile+ppmd:o28:mem512mb")},
        {6, "29 / {T}", "b2",       Mx("b2", R + DictLzp + "grzip:8mb:m4:l2048:h15:a", "-mt4")},
        {6, "30 / {T}", "grzip_m2", Mx("grzip_m2", L + "+dict:b128mb+grzip:m2:l:a:b8mb:h15", "-mt4")},
        {6, "31 / {T}", "lzma_rep_8192_dict_p_lzp",   Mx("lzma_rep_8192_dict_p_lzp", L + "+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+lzma:a1:bt4:mc0:" + Lz)},
        {6, "32 / {T}", "ppmd32_rep_8192_dict_p_lzp", Mx("ppmd32_rep_8192_dict_p_lzp", L + "+dict:p:b128mb+lzp:l305:h18:b256mb+tempfile+ppmd:o32:mem512mb")},
    };
    // clang-format on
    return runs;
}

// Pairs a label for failure messages with a non-owning view of one worker table's rows.
struct NamedTable {
    const char* name;
    std::span<const shared::TrialRow> rows;
};

// Collects the eight fixed tables, then one table per ladder rung. Rung i is labelled rungs[i], so
// rung 0 reads "rung good", matching the first level at which RunGroup calls the ladder.
std::vector<NamedTable> AllTables()
{
    // clang-format off
    std::vector<NamedTable> tables = {
        {"slow compressors", worker::SlowCompressorTable()},
        {"numbered 1-3", worker::NumberedFirstTable()},
        {"numbered 4-6", worker::NumberedSecondTable()},
        {"image filter", worker::ImageFilterTable()},
        {"audio-like filter", worker::AudioLikeFilterTable()},
        {"raw-photo filter", worker::RawPhotoFilterTable()},
        {"MM filters", worker::MmFilterTable()},
        {"bitmap filter", worker::BitmapFilterTable()},
    };
    // clang-format on
    static const char* rungs[] = {"rung good", "rung best", "rung ultra", "rung extreme", "rung extreme2"};
    for (int i = 0; i < worker::LadderRungCount; ++i)
        tables.push_back({rungs[i], worker::LadderRungTable(i)});
    return tables;
}

} // namespace

// Drives the worker's trial phases directly against the shared item and group state. The recording
// launcher turns each launch into a scripted archive via Script, and the fake desktop logs every
// clock read and sleep into events_ via Log. Init rebuilds that state before each test slot.
class LadderTrialsTest : public QObject {
    Q_OBJECT

private:
    // Created once in initTestCase and shared by all tests. The trials read its tick boxes and
    // spin boxes, and write the row caption into "Label24".
    std::unique_ptr<FakeWindow> window_;
    // Recreated by init and dropped by cleanup, so each test starts with an empty res folder and
    // LeftArchives sees only that test's archives.
    std::unique_ptr<testsupport::ProgramFolder> folder_;
    RecordingLauncher launcher_;
    FakeDesktop desktop_;

    // The events in the order they happened. A "caption:" entry is written only when Label24 has
    // changed since the previous event, and it always comes before the event that noticed the
    // change.
    QStringList events_; // "caption:..", "run:<tag>", "pause:<ms>", "time"
    // Compared by Log to decide whether the caption changed; init clears it together with Label24
    // so the two start out equal.
    QString lastCaption_;
    struct Run {
        QString caption;
        QString tag;
        QString program;
        QStringList args;
    };
    // One entry per launch, in launch order, holding the caption shown at the moment of launch.
    std::vector<Run> runs_;
    // The scripted output sizes for each tag. While more than one value is left, each launch takes
    // the first; the last value then repeats for any further launch. A tag with no entry gets
    // defaultSize_. A size of -1 writes no archive and 0 writes an empty one.
    std::map<QString, QList<qint64>> sizes_; // per tag, one per run; -1 leaves no archive
    // 1000 is the size runsOfOneGroupPerLevel expects in every measured slot.
    qint64 defaultSize_ = 1000;

    // Reads the caption before appending the event, so a row's caption always precedes its run,
    // pause and time entries. RowEvents depends on this ordering to slice one row out of the log.
    void Log(const QString& event)
    {
        const QString caption = window_->Text("Label24");
        if (caption != lastCaption_) {
            events_ << "caption:" + caption;
            lastCaption_ = caption;
        }
        events_ << event;
    }

    // Reverse lookup from archive path to method tag, using the extTrialArchive paths filled in by
    // init. An unknown path comes back prefixed with "?", so it can never equal a real tag and
    // shows up plainly in a failed comparison.
    static QString TagOfArchive(const QString& path)
    {
        for (size_t i = 0; i < MethodTags.size(); ++i)
            if (ThisGroup().extTrialArchive.at(i) == path)
                return Text(MethodTags[i].tag);
        return "?" + path;
    }

    // Launcher callback for every recorded run. It logs the run, records it, writes the scripted
    // archive and always reports exit code 0.
    int Script(const RecordedRun& run)
    {
        // The archive is second to last, just before the "@" list, in both Mx and MxC layouts.
        // value() yields an empty string if the arguments are shorter.
        const QString out = run.args.value(run.args.size() - 2);
        const QString tag = TagOfArchive(out);
        Log("run:" + tag);
        runs_.push_back({window_->Text("Label24"), tag, run.program, run.args});
        qint64 size = defaultSize_;
        auto it = sizes_.find(tag);
        // Worked example: with sizes_["ppmd4"] = {700, 500}, the first launch takes 700 and leaves
        // {500}. Every later launch then reads 500 without removing it.
        if (it != sizes_.end() && !it->second.isEmpty())
            size = it->second.size() > 1 ? it->second.takeFirst() : it->second.front();
        // A negative size skips the write, so the worker finds no archive. Size 0 still creates an
        // empty file. Failing to write aborts the whole test run.
        if (size >= 0 && !testsupport::WriteRunOutput(out, size))
            qFatal("cannot write %s", qPrintable(out));
        return 0;
    }

    // Maps the level index to the shared level value through its word in Levels.
    void SetLevel(int level) { Words().level = shared::LevelOfWord(Levels[level]).value(); }

    // The phases of one group as the group loop routes them.
    void RunGroup(int level)
    {
        // Calls the phases in the order the group loop uses: slow compressors and numbered trials
        // 1-3 at every level, 4-6 from "normal" (1), and the ladder from "good" (2). This matches
        // the from column of BmpGroupRuns.
        SetLevel(level);
        worker::SlowCompressorTrials();
        worker::NumberedTrialsFirst();
        if (level >= 1)
            worker::NumberedTrialsSecond();
        if (level >= 2)
            worker::LevelLadder();
    }

    // Tags of all launches in launch order, with duplicates kept. bitmapTwiceKeepsFirstSize counts
    // ppmd4 twice this way.
    QStringList StartedTags() const
    {
        QStringList tags;
        for (const Run& run : runs_)
            tags << run.tag;
        return tags;
    }

    // Every caption change in order. A caption repeated back to back is logged once; one that
    // returns after another caption is listed again.
    QStringList Captions() const
    {
        QStringList captions;
        for (const QString& e : events_)
            if (e.startsWith("caption:"))
                captions << e.mid(8);
        return captions;
    }

    // The events of the row whose caption is the given one, from that
    // caption up to the next.
    QStringList RowEvents(const QString& caption) const
    {
        // indexOf finds only the first time the caption appeared, so for a caption shown twice
        // this returns the first row's events.
        const qsizetype start = events_.indexOf("caption:" + caption);
        if (start < 0)
            return {};
        QStringList slice{events_[start]};
        // Stops at the next caption change, so the slice is that caption followed by everything
        // logged while it stayed on Label24.
        for (qsizetype i = start + 1; i < events_.size() && !events_[i].startsWith("caption:"); ++i)
            slice << events_[i];
        return slice;
    }

    QStringList LeftArchives() const
    {
        // Only files matching "*.arc" in res are listed. An empty list means every trial archive
        // was deleted after measuring or never written.
        return QDir(folder_->path() + "/res").entryList({"*.arc"}, QDir::Files);
    }

    void Tick(const char* box, bool on) { window_->SetChecked(box, on); }
    void Spin(const char* name, int value) { window_->SetSpin(name, value); }
    // Sets the double spin box child found by its object name, because Spin takes only integer
    // values.
    void Float(const char* name, double value)
    {
        window_->findChild<QDoubleSpinBox*>(QString::fromLatin1(name))->setValue(value);
    }

    // The compressor tabs as the window opens them.
    void DesignedOptions()
    {
        // Ticks the compressor boxes the window starts with ticked.
        for (const char* box : {"CheckBox1",  "CheckBox17", "CheckBox10", "CheckBox11", "CheckBox2",
                                "CheckBox26", "CheckBox27", "CheckBox28", "CheckBox29", "CheckBox30",
                                "CheckBox31", "CheckBox32", "CheckBox33", "CheckBox35", "CheckBox37",
                                "CheckBox22", "CheckBox21", "CheckBox23", "CheckBox24", "CheckBox25"})
            Tick(box, true);
        // CheckBox34 off keeps the fp8 row out of the default runs; budgetGates ticks it to test
        // fp8's budget.
        Tick("CheckBox34", false);
        // With CheckBox6 off, each row keeps its own thread switch ("-mt2" or "-mt4").
        // oneThreadEverywhere ticks it and expects "-mt1" on every run.
        Tick("CheckBox6", false);
        // clang-format off
        const std::pair<const char*, int> spins[] = {
            {"SpinEdit6", 20},  {"SpinEdit5", 40},   {"SpinEdit14", 100}, {"SpinEdit16", 2},
            {"SpinEdit17", 5},  {"SpinEdit18", 50},  {"SpinEdit19", 1000}, {"SpinEdit20", 10000},
            {"SpinEdit21", 4},  {"SpinEdit22", 5},   {"SpinEdit23", 300}, {"SpinEdit10", 50},
            {"SpinEdit11", 75}, {"SpinEdit12", 100}, {"SpinEdit13", 125}, {"SpinEdit7", 50},
            {"SpinEdit8", 300}, {"SpinEdit15", 4},
        };
        // clang-format on
        for (const auto& [name, value] : spins)
            Spin(name, value);
        // The budget rows line up with these values: 0.2 Mb is 0.2 × 1048576 = 209715.2 bytes, so
        // a Copy size of 209715 passes the paq8px gate and 209716 does not. Likewise 0.3 Mb gives
        // 314572.8 for fp8.
        Float("FloatSpinEdit1", 0.2);
        Float("FloatSpinEdit2", 0.3);
    }

    // Writes the group's probe results that gate the filter and ladder rows. Init passes mm, mmC1,
    // delta, dict and exe2 as 1 and mmLc8 as 0, which is the state BmpGroupRuns describes.
    void SetProbeFlags(int mm, int mmC1, int mmLc8, int delta, int dict, int exe2)
    {
        ThisGroup().mmHelps = mm;
        ThisGroup().mmC1Better = mmC1;
        ThisGroup().mmLc8Better = mmLc8;
        ThisGroup().deltaHelps = delta;
        ThisGroup().dictHelps = dict;
        ThisGroup().exe2Helps = exe2;
    }

private slots:
    // The fake desktop is installed globally, so every clock read logs "time" and every sleep logs
    // its length in milliseconds, with no real waiting.
    void initTestCase()
    {
        window_ = std::make_unique<FakeWindow>();
        launcher_.script = [this](const RecordedRun& run) { return Script(run); };
        // The clock is fixed five seconds after the sessionStart that init sets, so elapsed-time
        // updates are the same in every test.
        desktop_.now = QDateTime(QDate(2026, 12, 16), QTime(6, 0, 5));
        desktop_.onNow = [this] { Log("time"); };
        desktop_.onSleep = [this](int ms) { Log("pause:" + QString::number(ms)); };
        platform::SetDesktop(&desktop_);
    }

    // Unregisters the desktop before the test object, which owns desktop_, is destroyed, so the
    // platform layer is not left holding a pointer to it.
    void cleanupTestCase()
    {
        platform::SetDesktop(nullptr);
        window_.reset();
    }

    // The shared item, group and session state outlive each test slot, so every field the trials
    // read is set again here before each test.
    void init()
    {
        folder_ = std::make_unique<testsupport::ProgramFolder>();
        DesignedOptions();
        ThisItem().arcExe = "res/arc";
        ThisItem().tempBaseName = "~tmp_velmora_t";
        ThisItem().trialArchive = "res/" + ThisItem().tempBaseName + ".arc";
        ThisItem().groupExt = QStringList{".BMP"};
        ThisGroup().groupIndex = 0;
        ThisItem().groupCount = 1;
        ThisGroup().groupListFile = "res/" + ThisItem().tempBaseName + "_0_in.txt";
        // Fills every method tag's archive path in the form Out builds, which lets TagOfArchive
        // map a launch back to its tag.
        for (size_t i = 0; i < MethodTags.size(); ++i)
            ThisGroup().extTrialArchive.at(i) =
                ThisItem().trialArchive + "_" + Text(MethodTags[i].tag) + "0.arc";
        // Zero everywhere means unmeasured. The four named baseline sizes are what the budget
        // gates judge on; a REP size of 1000 keeps every size-based budget within its limit.
        ThisItem().trialSize.fill(0);
        ThisItem().trialSize["rep"] = 1000;
        ThisItem().trialSize["copy"] = 2000;
        ThisItem().trialSize["rep_8192_dict"] = 1100;
        ThisItem().trialSize["rep_8192_dict_p_lzp"] = 1200;
        ThisItem().repPrefix = R;
        ThisItem().repL8192Prefix = L;
        ThisItem().repTail = "rep:512mb";
        testsupport::SetDesignedMemory();
        SetProbeFlags(1, 1, 0, 1, 1, 1);
        // Running totals start empty, so only a test's own charges count against a limit.
        ThisItem().budgets = {};
        // Set to 7 rather than 0 so a chain that reads its flag without first clearing it would be
        // caught; chainFlagsStartFromZero checks this.
        ThisGroup().tpaqxProduced = ThisGroup().zpaqProduced = ThisGroup().mcmProduced =
            ThisGroup().mcmLaunched = 7; // each chain clears its own
        Session().sessionStart = QDateTime(QDate(2026, 12, 16), QTime(6, 0, 0));
        // A leftover stop request would end the trials before their rows run.
        Session().stopRequested = false;
        // Clears Label24 along with lastCaption_, so the first caption a trial shows is logged as
        // a change.
        app::SetCaption("Label24", QString());
        lastCaption_.clear();
        events_.clear();
        runs_.clear();
        sizes_.clear();
        defaultSize_ = 1000;
    }

    // Drops the program folder so no archive carries over into the next test.
    void cleanup() { folder_.reset(); }

    // Every row of every table names only known values and a tag of the
    // extension groups, and writes its own trial archive from the group's list.
    void everyTableRowResolves()
    {
        // Counts rows across all tables so the total can be pinned below.
        int rows = 0;
        for (const NamedTable& table : AllTables()) {
            QVERIFY2(!table.rows.empty(), table.name);
            for (const shared::TrialRow& row : table.rows) {
                const QString where = QString("%1, %2")
                                          .arg(table.name)
                                          .arg(QString::fromLatin1(row.run.tag.data(), row.run.tag.size()));
                // A negative TagIndex means the row's tag is not among MethodTags.
                const int tag = TagIndex(row.run.tag);
                QVERIFY2(tag >= 0, qPrintable(where));
                // No row in these tables may use a tag that is tried only on executable groups.
                QVERIFY2(MethodTags[size_t(tag)].triedOn != TriedOn::ExeGroup, qPrintable(where));
                QVERIFY2(row.run.gate != nullptr, qPrintable(where));
                // Every template must have the Mx shape: it starts with "a -mx " and ends with the
                // archive placeholder and the "@" list placeholder.
                QVERIFY2(row.run.args.starts_with("a -mx "), qPrintable(where));
                QVERIFY2(row.run.args.ends_with(" {ExtTrialArchive} @{GroupListFile}"), qPrintable(where));
                // Placeholder names come from both the arguments and the caption. Each is split at
                // its first colon into a key and an optional parameter, and every pair must
                // resolve through LookupValue.
                const QStringList names = TemplateNames(row.run.args) + TemplateNames(row.run.caption);
                for (const QString& name : names) {
                    const QByteArray utf = name.toUtf8();
                    const std::string_view inner(utf.constData(), size_t(utf.size()));
                    const size_t colon = inner.find(':');
                    QStringList value;
                    QVERIFY2(LookupValue(inner.substr(0, colon),
                                         colon == std::string_view::npos ? std::string_view{}
                                                                         : inner.substr(colon + 1),
                                         row.run.tag, &value),
                             qPrintable(where + ": {" + name + "}"));
                }
                // Expanded with init's state, the second-to-last argument must be the row's own
                // trial archive and the last the group's list.
                const QStringList args = ExpandArgs(row.run.args, row.run.tag);
                QCOMPARE(args.value(args.size() - 2), ThisGroup().extTrialArchive[row.run.tag]);
                QCOMPARE(args.last(), "@" + ThisGroup().groupListFile);
                ++rows;
            }
        }
        // Adding or removing a row in any table, rung tables included, changes this total.
        QCOMPARE(rows, 67);

        // clang-format off
        const std::pair<const char*, std::span<const std::string_view>> lists[] = {
            {"images", worker::ImageExtensions()},
            {"audio-like", worker::AudioLikeExtensions()},
            {"raw photos", worker::RawPhotoExtensions()},
            {"d4 discard", worker::D4DiscardExtensions()},
            {"d8 discard", worker::D8DiscardExtensions()},
            {"executable-like", worker::ExecutableLikeExtensions()},
            {"bitmaps", worker::BitmapFilterExtensions()},
        };
        // clang-format on
        for (const auto& [name, list] : lists) {
            // Group extensions are compared case-sensitively (see the ".bmp is not .BMP" row), so
            // every list entry must be a dot followed by at least one character, all in upper
            // case.
            for (std::string_view entry : list) {
                const QString text = Text(entry);
                QVERIFY2(text.size() >= 2 && text.startsWith('.') && text == text.toUpper(),
                         qPrintable(QString(name) + ": " + text));
            }
        }
        // Pins the sizes of six lists; the bitmap list's length is not pinned.
        QCOMPARE(worker::ImageExtensions().size(), size_t(21));
        QCOMPARE(worker::AudioLikeExtensions().size(), size_t(51));
        QCOMPARE(worker::RawPhotoExtensions().size(), size_t(7));
        QCOMPARE(worker::D4DiscardExtensions().size(), size_t(2));
        QCOMPARE(worker::D8DiscardExtensions().size(), size_t(5));
        QCOMPARE(worker::ExecutableLikeExtensions().size(), size_t(78));
    }

    // One group at each level: which runs start, in which order, under which
    // caption, with which arguments.
    void runsOfOneGroupPerLevel_data()
    {
        // lastCaption is what Label24 still shows after the group has finished.
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("lastCaption");
        // "normal" ends on "filter - MM-008", a caption with no launch in BmpGroupRuns. "extreme"
        // ends on "26 / 27" rather than its total.
        const char* last[] = {"3 / 3",   "filter - MM-008", "12 / 12", "15 / 15",
                              "20 / 20", "26 / 27",         "32 / 32"};
        for (int i = 0; i < Levels.size(); ++i)
            QTest::newRow(qPrintable(Levels[i])) << i << QString(last[i]);
    }

    // Each launch is flattened to "caption | tag | arg | ...", so a mismatch shows the whole row
    // that differs.
    void runsOfOneGroupPerLevel()
    {
        QFETCH(int, level);
        QFETCH(QString, lastCaption);
        RunGroup(level);

        QStringList expected, actual;
        for (const ExpectedRun& run : BmpGroupRuns()) {
            if (run.from > level)
                continue;
            QString caption = run.caption;
            // For example, at level 5 "24 / {T}" becomes "24 / 27". Numbers missing from the list,
            // such as 23 at "extreme", have no expected launch.
            caption.replace("{T}", QString::number(LevelTotals[level]));
            expected << caption + " | " + run.tag + " | " + run.args.join(" | ");
        }
        for (const Run& run : runs_) {
            QCOMPARE(run.program, QString("res/arc"));
            actual << run.caption + " | " + run.tag + " | " + run.args.join(" | ");
        }
        QCOMPARE(actual, expected);
        QCOMPARE(window_->Text("Label24"), lastCaption);

        // Every run was measured and its archive deleted.
        for (const Run& run : runs_)
            QCOMPARE(ThisItem().trialSize[run.tag.toStdString()], qint64(1000));
        // Every measured archive has to be deleted, so nothing is left in res.
        QCOMPARE(LeftArchives(), QStringList());
    }

    // The thread switch sits third from the end, before the archive and the list, in both Mx and
    // MxC layouts. So size-3 covers every row.
    void oneThreadEverywhere()
    {
        Tick("CheckBox6", true);
        RunGroup(6);
        QVERIFY(!runs_.empty());
        for (const Run& run : runs_)
            QCOMPARE(run.args.value(run.args.size() - 3), QString("-mt1"));
    }

    // A group without extension shows its level's captions in turn (those of
    // unticked compressors excepted) and starts nothing.
    void emptyExtensionShowsCaptionsOnly_data()
    {
        // The captions are compared in full order against the caption changes logged while nothing
        // is launched.
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("captions");
        // clang-format off
        QStringList slow = {
            "External - Kanzi TPAQX", "External - Kanzi TPAQ", "External - Kanzi CM+BWTS",
            "External - zpaq (m5)", "External - zpaq (m4)", "External - zpaq (m3)", "External - zpaq (m2)",
            "External - zpaq (m1)", "External - paq8px", "External - lpaq8", "External - Razor",
            "External - MCM 0.84 (max)", "External - MCM 0.84 (high)", "External - MCM 0.84 (mid)",
            "External - MCM 0.84 (fast)", "External - MCM 0.83 (max)", "External - MCM 0.83 (high)",
            "External - MCM 0.83 (mid)", "External - MCM 0.83 (fast)"};
        // clang-format on
        QTest::newRow("fast") << 0 << slow + QStringList{"1 / 3", "2 / 3", "3 / 3"};
        // Between "6 / 6" and the end, "filter - MM-1" and "filter - MM-008" appear. The extension
        // filter rows show nothing, because an empty extension is in none of their lists.
        const QStringList normal = slow + QStringList{"1 / 6", "2 / 6", "3 / 6",         "4 / 6",
                                                      "5 / 6", "6 / 6", "filter - MM-1", "filter - MM-008"};
        QTest::newRow("normal") << 1 << normal;
        QStringList extreme2 = slow;
        // At "extreme2" the two MM captions come after "6 / 32", and then "7 / 32" through "32 /
        // 32" follow unbroken.
        for (int k = 1; k <= 6; ++k)
            extreme2 << QString("%1 / 32").arg(k);
        extreme2 << "filter - MM-1"
                 << "filter - MM-008";
        for (int k = 7; k <= 32; ++k)
            extreme2 << QString("%1 / 32").arg(k);
        QTest::newRow("extreme2") << 6 << extreme2;
    }

    void emptyExtensionShowsCaptionsOnly()
    {
        QFETCH(int, level);
        QFETCH(QStringList, captions);
        // A single empty extension, rather than an empty list, is what the trials treat as a group
        // without extension.
        ThisItem().groupExt = QStringList{QString()};
        RunGroup(level);
        // With no extension, no launch happens at all, so no pause of 100 ms is logged either.
        QCOMPARE(StartedTags(), QStringList());
        QCOMPARE(Captions(), captions);
        QVERIFY(!events_.contains("pause:100"));
        // No slot is marked when there is no extension.
        for (const char* tag : {"d4", "d8", "bcj21"})
            QCOMPARE(ThisItem().trialSize[tag], qint64(0));
    }

    // The slow compressors' chains: Kanzi's TPAQ only without a TPAQX
    // archive, CM+BWTS on its own; ZPAQ down from m5 to the first archive;
    // one MCM mode per version, 0.83 only when 0.84 gave nothing.
    void slowCompressorChains_data()
    {
        // The REP size the slow compressors' budgets are judged on; -1 is the last row's case.
        QTest::addColumn<qint64>("rep");
        QTest::addColumn<QStringList>("unticked");
        // Entries such as "bcj22=-1" script one size per tag; any other tag gets the default of
        // 1000.
        QTest::addColumn<QStringList>("archives"); // tag=size, -1 leaves none
        QTest::addColumn<QStringList>("started");
        QTest::addColumn<QStringList>("absentCaptions");

        // clang-format off
        QTest::newRow("every first mode leaves an archive")
            << qint64(1000) << QStringList{} << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "razor", "mcm084_max"}
            << QStringList{"External - fp8"};
        // TPAQX (tag bcj22) leaving no archive lets TPAQ (tag d2) start right after it.
        QTest::newRow("TPAQX leaves nothing: TPAQ tried")
            << qint64(1000) << QStringList{} << QStringList{"bcj22=-1"}
            << QStringList{"bcj22", "d2", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "razor", "mcm084_max"}
            << QStringList{};
        // An empty archive counts as no archive for the chain, just as -1 does.
        QTest::newRow("TPAQX leaves an empty archive: TPAQ tried")
            << qint64(1000) << QStringList{} << QStringList{"bcj22=0"}
            << QStringList{"bcj22", "d2", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "razor", "mcm084_max"}
            << QStringList{};
        QTest::newRow("TPAQX unticked: TPAQ tried, TPAQX caption not shown")
            << qint64(1000) << QStringList{"CheckBox11"} << QStringList{}
            << QStringList{"d2", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "razor", "mcm084_max"}
            << QStringList{"External - Kanzi TPAQX"};
        // With CheckBox10 off, none of bcj22, d2 or knz_cm_bwts start.
        QTest::newRow("Kanzi off: captions shown, nothing started")
            << qint64(1000) << QStringList{"CheckBox10"} << QStringList{}
            << QStringList{"zpaq_m5", "paq8px", "lpaq8", "razor", "mcm084_max"}
            << QStringList{};
        // 31457280 is 30 × 1048576. At that size lpaq8 does not start and the zpaq chain begins at
        // m3.
        QTest::newRow("30 Mb: TPAQX over budget, TPAQ within its own; ZPAQ from m3")
            << qint64(31457280) << QStringList{} << QStringList{}
            << QStringList{"d2", "knz_cm_bwts", "zpaq_m3", "paq8px", "razor", "mcm084_max"}
            << QStringList{};
        QTest::newRow("3,000,000 bytes: m5 over budget, m4 ends the chain")
            << qint64(3000000) << QStringList{} << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m4", "paq8px", "lpaq8", "razor", "mcm084_max"}
            << QStringList{};
        QTest::newRow("m5 and m4 leave nothing: m3 ends the chain")
            << qint64(1000) << QStringList{} << QStringList{"zpaq_m5=-1", "zpaq_m4=0"}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m5", "zpaq_m4", "zpaq_m3", "paq8px", "lpaq8", "razor", "mcm084_max"}
            << QStringList{};
        QTest::newRow("m5 unticked: m4 tried")
            << qint64(1000) << QStringList{"CheckBox28"} << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m4", "paq8px", "lpaq8", "razor", "mcm084_max"}
            << QStringList{"External - zpaq (m5)"};
        QTest::newRow("ZPAQ off")
            << qint64(1000) << QStringList{"CheckBox27"} << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "paq8px", "lpaq8", "razor", "mcm084_max"}
            << QStringList{};
        // 62914560 is 60 × 1048576. Only MCM 0.84 high is within budget, and its archive keeps
        // 0.83 from starting.
        QTest::newRow("60 Mb: MCM 0.84 high starts and keeps 0.83 out")
            << qint64(62914560) << QStringList{} << QStringList{}
            << QStringList{"knz_cm_bwts", "zpaq_m2", "paq8px", "razor", "mcm084_high"}
            << QStringList{};
        QTest::newRow("60 Mb, 0.84 high leaves nothing: 0.83 high starts")
            << qint64(62914560) << QStringList{} << QStringList{"mcm084_high=-1"}
            << QStringList{"knz_cm_bwts", "zpaq_m2", "paq8px", "razor", "mcm084_high", "mcm083_high"}
            << QStringList{};
        // An empty archive from 0.84 max still stops the other 0.84 modes, but 0.83 max runs
        // because nothing usable was produced.
        QTest::newRow("0.84 max started without archive: no other 0.84 mode")
            << qint64(1000) << QStringList{} << QStringList{"mcm084_max=0"}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "razor", "mcm084_max", "mcm083_max"}
            << QStringList{};
        QTest::newRow("no MCM mode leaves an archive: one per version")
            << qint64(1000) << QStringList{} << QStringList{"mcm084_max=-1", "mcm083_max=-1"}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "razor", "mcm084_max", "mcm083_max"}
            << QStringList{};
        QTest::newRow("MCM max unticked: high starts in 0.84")
            << qint64(1000) << QStringList{"CheckBox21"} << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "razor", "mcm084_high"}
            << QStringList{"External - MCM 0.84 (max)", "External - MCM 0.83 (max)"};
        QTest::newRow("MCM off")
            << qint64(1000) << QStringList{"CheckBox22"} << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "razor"}
            << QStringList{};
        // A REP size of -1 starts the same runs as the small default size.
        QTest::newRow("no archive from REP passes every size test")
            << qint64(-1) << QStringList{} << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "razor", "mcm084_max"}
            << QStringList{};
        // clang-format on
    }

    // Only the slow phase runs, at level 0.
    void slowCompressorChains()
    {
        QFETCH(qint64, rep);
        QFETCH(QStringList, unticked);
        QFETCH(QStringList, archives);
        QFETCH(QStringList, started);
        QFETCH(QStringList, absentCaptions);
        ThisItem().trialSize["rep"] = rep;
        for (const QString& box : unticked)
            Tick(box.toLatin1().constData(), false);
        for (const QString& a : archives)
            sizes_[a.section('=', 0, 0)] = {a.section('=', 1).toLongLong()};

        SetLevel(0);
        worker::SlowCompressorTrials();
        QCOMPARE(StartedTags(), started);
        for (const QString& caption : absentCaptions)
            QVERIFY2(!Captions().contains(caption), qPrintable(caption));
        // Each archive of at least one byte was measured; the others wait
        // for the collection.
        for (const QString& tag : started) {
            const std::string t = tag.toStdString();
            // "made" means an archive of at least one byte was written. Its size is recorded and
            // the file deleted. A -1 archive leaves the slot at 0 and no file; an empty one leaves
            // the slot at 0 and its file in place.
            const bool made = !archives.contains(tag + "=-1") && !archives.contains(tag + "=0");
            QCOMPARE(ThisItem().trialSize[t], made ? qint64(1000) : qint64(0));
            QCOMPARE(platform::FileExists(FilePath(ThisGroup().extTrialArchive[t])),
                     archives.contains(tag + "=0"));
        }
    }

    // A size exactly at a limit passes, one byte more does not, and the
    // item's running total counts against the same limit.
    void budgetGates_data()
    {
        // tag is the run whose start is checked; slot is the size the test sets; used names a
        // budget total to pre-charge with usedValue; runs says whether the tag should start.
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("used");
        QTest::addColumn<qint64>("usedValue");
        QTest::addColumn<bool>("runs");

        // clang-format off
        QTest::newRow("PAQ8px 0.2 Mb, Copy 209,715") << "paq8px" << "copy" << qint64(209715) << "" << qint64(0) << true;
        QTest::newRow("PAQ8px 0.2 Mb, Copy 209,716") << "paq8px" << "copy" << qint64(209716) << "" << qint64(0) << false;
        QTest::newRow("PAQ8px judged on Copy, not REP") << "paq8px" << "rep" << qint64(10000000) << "" << qint64(0) << true;
        // With one byte charged, 209714 + 1 = 209715 still passes; with two, the sum 209716 fails.
        QTest::newRow("PAQ8px total at the limit") << "paq8px" << "copy" << qint64(209714) << "Paq8pxGroupSize" << qint64(1) << true;
        QTest::newRow("PAQ8px total one over") << "paq8px" << "copy" << qint64(209714) << "Paq8pxGroupSize" << qint64(2) << false;
        QTest::newRow("FP8 0.3 Mb, REP 314,572") << "fp8" << "rep" << qint64(314572) << "" << qint64(0) << true;
        QTest::newRow("FP8 0.3 Mb, REP 314,573") << "fp8" << "rep" << qint64(314573) << "" << qint64(0) << false;
        // 5242880 is 5 × 1048576, exactly the lpaq8 limit; charging one more byte pushes the total
        // over.
        QTest::newRow("LPAQ8 5 Mb, REP at the limit") << "lpaq8" << "rep" << qint64(5242880) << "" << qint64(0) << true;
        QTest::newRow("LPAQ8 5 Mb, REP one over") << "lpaq8" << "rep" << qint64(5242881) << "" << qint64(0) << false;
        QTest::newRow("LPAQ8 at the limit with one byte charged") << "lpaq8" << "rep" << qint64(5242880) << "Lpaq8GroupSize" << qint64(1) << false;
        // REP 1000 plus 314571800 charged is exactly 314572800, which is 300 × 1048576. One more
        // byte fails.
        QTest::newRow("Razor total exactly the limit") << "razor" << "rep" << qint64(1000) << "RazorGroupSize" << qint64(314571800) << true;
        QTest::newRow("Razor total one over") << "razor" << "rep" << qint64(1000) << "RazorGroupSize" << qint64(314571801) << false;
        // 20971520 is 20 × 1048576 already charged to TPAQX, yet TPAQ (tag d2) still starts.
        QTest::newRow("TPAQX charged: TPAQ takes its turn") << "d2" << "rep" << qint64(1000) << "KanziTpaqxGroupSize" << qint64(20971520) << true;
        QTest::newRow("PPMD 50 Mb, REP at the limit") << "ppmd" << "rep" << qint64(52428800) << "" << qint64(0) << true;
        QTest::newRow("PPMD 50 Mb, REP one over") << "ppmd" << "rep" << qint64(52428801) << "" << qint64(0) << false;
        QTest::newRow("PPMD 50 Mb with one byte charged") << "ppmd" << "rep" << qint64(52428800) << "PpmdGroupSize" << qint64(1) << false;
        QTest::newRow("GRZip 300 Mb, REP at the limit") << "def" << "rep" << qint64(314572800) << "" << qint64(0) << true;
        QTest::newRow("GRZip 300 Mb, REP one over") << "def" << "rep" << qint64(314572801) << "" << qint64(0) << false;
        QTest::newRow("GRZip with one byte charged") << "def" << "rep" << qint64(314572800) << "GrzipGroupSize" << qint64(1) << false;
        // Row 30 is judged on the rep_8192_dict slot: 314572801 is one byte over 300 Mb there. The
        // next row sets only REP, so that slot keeps init's 1100 and the row starts.
        QTest::newRow("30 / judged on REP L8192 + Dict") << "grzip_m2" << "rep_8192_dict" << qint64(314572801) << "" << qint64(0) << false;
        QTest::newRow("30 / not on REP") << "grzip_m2" << "rep" << qint64(314572801) << "" << qint64(0) << true;
        // 52428801 is one byte over 50 × 1048576, judged on the rep_8192_dict_p_lzp slot.
        QTest::newRow("32 / judged on REP L8192 + Dict-p + LZP") << "ppmd32_rep_8192_dict_p_lzp" << "rep_8192_dict_p_lzp" << qint64(52428801) << "" << qint64(0) << false;
        // clang-format on
    }

    // The map holds pointers into the item's budget totals so a row can pre-charge one by name.
    // RunGroup(6) runs every row, which makes each gate reachable.
    void budgetGates()
    {
        QFETCH(QString, tag);
        QFETCH(QString, slot);
        QFETCH(qint64, size);
        QFETCH(QString, used);
        QFETCH(qint64, usedValue);
        QFETCH(bool, runs);
        // clang-format off
        const std::map<QString, qint64*> members = {
            {"Paq8pxGroupSize", &ThisItem().budgets.paq8px}, {"Lpaq8GroupSize", &ThisItem().budgets.lpaq8},
            {"RazorGroupSize", &ThisItem().budgets.razor},   {"KanziTpaqxGroupSize", &ThisItem().budgets.kanziTpaqx},
            {"PpmdGroupSize", &ThisItem().budgets.ppmd},     {"GrzipGroupSize", &ThisItem().budgets.grzip},
        };
        // clang-format on
        Tick("CheckBox34", true); // FP8
        if (!used.isEmpty())
            *members.at(used) = usedValue;
        ThisItem().trialSize[slot.toStdString()] = size;
        RunGroup(6);
        QCOMPARE(StartedTags().contains(tag), runs);
    }

    // "3 / " and "10 / " run FreeArc's own method in one of four variants
    // chosen by the PPMD and GRZip budgets on the Copy size.
    void mxVariants_data()
    {
        // SpinEdit7 and SpinEdit8 are set to 1 in the test, making both limits 1048576 bytes. A
        // charged total of 1 pushes the matching budget over it.
        QTest::addColumn<qint64>("copy");
        QTest::addColumn<qint64>("ppmdUsed");
        QTest::addColumn<qint64>("grzipUsed");
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("tenth");
        // clang-format off
        QTest::newRow("both within") << qint64(1048576) << qint64(0) << qint64(0) << "lzmamyx" << "lzma2myx";
        QTest::newRow("PPMD over") << qint64(1048576) << qint64(1) << qint64(0) << "mxg" << "mxge";
        QTest::newRow("GRZip over") << qint64(1048576) << qint64(0) << qint64(1) << "mxg2" << "mxge2";
        // A Copy size of 1048577 is one byte over both 1 Mb limits at once.
        QTest::newRow("both over") << qint64(1048577) << qint64(0) << qint64(0) << "mxlz" << "mxlze2";
        // A Copy size of -1 picks the same variants as a size within both budgets.
        QTest::newRow("no Copy archive counts as tiny") << qint64(-1) << qint64(0) << qint64(0) << "lzmamyx" << "lzma2myx";
        // With the Copy slot at 0, totals of 1048577 alone are enough to put both budgets over.
        QTest::newRow("no Copy archive, totals full") << qint64(0) << qint64(1048577) << qint64(1048577) << "mxlz" << "mxlze2";
        // clang-format on
    }

    // Only the first numbered phase and the ladder run, at "good", where the third and tenth rows
    // live. Of each four variants, only the expected one must start, and exactly once.
    void mxVariants()
    {
        QFETCH(qint64, copy);
        QFETCH(qint64, ppmdUsed);
        QFETCH(qint64, grzipUsed);
        QFETCH(QString, third);
        QFETCH(QString, tenth);
        Spin("SpinEdit7", 1);
        Spin("SpinEdit8", 1);
        ThisItem().trialSize["copy"] = copy;
        ThisItem().budgets.ppmd = ppmdUsed;
        ThisItem().budgets.grzip = grzipUsed;
        SetLevel(2);
        worker::NumberedTrialsFirst();
        worker::LevelLadder();
        const QStringList tags = StartedTags();
        for (const char* t : {"lzmamyx", "mxg", "mxg2", "mxlz"})
            QCOMPARE(tags.count(t), t == third ? 1 : 0);
        for (const char* t : {"lzma2myx", "mxge", "mxge2", "mxlze2"})
            QCOMPARE(tags.count(t), t == tenth ? 1 : 0);
        for (const Run& run : runs_) {
            if (run.tag == third)
                QCOMPARE(run.caption, QString("3 / 12"));
            // Whichever variant is chosen, it runs under the caption of its numbered slot.
            if (run.tag == tenth)
                QCOMPARE(run.caption, QString("10 / 12"));
        }
    }

    // The extension filters run for their lists only; the slot marks keep a
    // later method from recording a size.
    void extensionFilters_data()
    {
        // filters are the tags expected between lzma2 and mm1_lzma; marked are the slots set to -1
        // by this extension.
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QStringList>("marked");
        const QStringList image = {"d3p", "d3", "bmp7"};
        const QStringList audio = {"wav7", "d4w"};
        // clang-format off
        QTest::newRow(".ICO") << ".ICO" << image + audio << QStringList{"d4"};
        QTest::newRow(".CNV") << ".CNV" << audio << QStringList{"d4"};
        QTest::newRow(".DNG") << ".DNG" << image + QStringList{"d4p"} << QStringList{};
        QTest::newRow(".SPX") << ".SPX" << audio + QStringList{"d4p"} << QStringList{"d8", "bcj21"};
        QTest::newRow(".WAV") << ".WAV" << audio << QStringList{"bcj21"};
        QTest::newRow(".TLB") << ".TLB" << audio << QStringList{"bcj21"};
        QTest::newRow(".DDS") << ".DDS" << audio << QStringList{"bcj21"};
        QTest::newRow(".PST") << ".PST" << image << QStringList{"bcj21"};
        QTest::newRow(".ICC") << ".ICC" << audio << QStringList{"d8"};
        QTest::newRow(".MAPPING") << ".MAPPING" << QStringList{} << QStringList{"d8"};
        // Listed twice, .AU still runs the audio-like filters only once.
        QTest::newRow(".AU, twice in its list") << ".AU" << audio << QStringList{};
        QTest::newRow(".TXT") << ".TXT" << QStringList{} << QStringList{};
        // Matching is case-sensitive, so lower-case ".bmp" runs no filter.
        QTest::newRow(".bmp is not .BMP") << ".bmp" << QStringList{} << QStringList{};
        // clang-format on
    }

    // Only the second numbered phase runs, at "normal". A slot not marked must stay at 0, meaning
    // unmeasured.
    void extensionFilters()
    {
        QFETCH(QString, ext);
        QFETCH(QStringList, filters);
        QFETCH(QStringList, marked);
        ThisItem().groupExt = QStringList{ext};
        SetLevel(1);
        worker::NumberedTrialsSecond();
        QCOMPARE(StartedTags(), QStringList({"def", "jpg7", "lzma2"}) + filters + QStringList{"mm1_lzma"});
        for (const char* tag : {"d4", "d8", "bcj21"})
            QCOMPARE(ThisItem().trialSize[tag], marked.contains(tag) ? qint64(-1) : qint64(0));
    }

    // d8 already holds 777 when .SPX would mark it, and marking leaves a recorded size alone.
    // bcj21, which was 0, is marked -1.
    void markedSlotKeepsAValue()
    {
        ThisItem().groupExt = QStringList{".SPX"};
        ThisItem().trialSize["d8"] = 777;
        SetLevel(1);
        worker::NumberedTrialsSecond();
        QCOMPARE(ThisItem().trialSize["d8"], qint64(777));
        QCOMPARE(ThisItem().trialSize["bcj21"], qint64(-1));

        // The marked trial still runs later, its size unrecorded, its archive gone.
        SetLevel(5);
        // Cleared so StartedTags reports only the ladder's launches.
        runs_.clear();
        worker::LevelLadder();
        QVERIFY(!StartedTags().contains("bcj21")); // gated off: MM-1 was better
        QVERIFY(StartedTags().contains("d8"));
        // d8 ran and its archive was deleted, but its slot still holds 777.
        QCOMPARE(ThisItem().trialSize["d8"], qint64(777));
        QCOMPARE(LeftArchives(), QStringList());
    }

    // The measuring rules: "only sizes >= 1" leaves a missing or empty
    // archive to the collection; the audio-like, raw-photo and bitmap rows
    // record -1 for a missing one.
    void measuring_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("level");
        // ppmdLimit sets SpinEdit7; 0 puts any size over the PPMD budget.
        QTest::addColumn<int>("ppmdLimit");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<qint64>("size");
        // slot is the value expected in the tag's size slot afterwards; left says whether the
        // archive should still exist.
        QTest::addColumn<qint64>("slot");
        QTest::addColumn<bool>("left");
        // clang-format off
        QTest::newRow("no archive stays unmeasured") << ".BMP" << 1 << 50 << "jpg7" << qint64(-1) << qint64(0) << false;
        QTest::newRow("empty archive left for the collection") << ".BMP" << 1 << 50 << "jpg7" << qint64(0) << qint64(0) << true;
        QTest::newRow("archive measured and deleted") << ".BMP" << 1 << 50 << "jpg7" << qint64(5000) << qint64(5000) << false;
        QTest::newRow("audio-like, no archive") << ".WAV" << 1 << 50 << "wav7" << qint64(-1) << qint64(-1) << false;
        // Unlike the ".BMP" case above, the audio-like row deletes an empty archive and leaves its
        // slot at 0.
        QTest::newRow("audio-like, empty archive deleted") << ".WAV" << 1 << 50 << "d4w" << qint64(0) << qint64(0) << false;
        // A 5000-byte archive over the PPMD budget still records -1 and is deleted.
        QTest::newRow("raw photo over the PPMD budget") << ".DNG" << 1 << 0 << "d4p" << qint64(5000) << qint64(-1) << false;
        // .TIF takes ppmd4 at "good"; with no archive, -1 is recorded.
        QTest::newRow("bitmap, no archive") << ".TIF" << 2 << 50 << "ppmd4" << qint64(-1) << qint64(-1) << false;
        QTest::newRow("bitmap over the PPMD budget") << ".ICO" << 4 << 0 << "ppmd4" << qint64(5000) << qint64(-1) << false;
        // clang-format on
    }

    // Runs the ladder only from "good", as RunGroup does, but without the slow and first numbered
    // phases.
    void measuring()
    {
        QFETCH(QString, ext);
        QFETCH(int, level);
        QFETCH(int, ppmdLimit);
        QFETCH(QString, tag);
        QFETCH(qint64, size);
        QFETCH(qint64, slot);
        QFETCH(bool, left);
        ThisItem().groupExt = QStringList{ext};
        Spin("SpinEdit7", ppmdLimit);
        sizes_[tag] = {size};
        const std::string t = tag.toStdString();
        SetLevel(level);
        worker::NumberedTrialsSecond();
        if (level >= 2)
            worker::LevelLadder();
        QCOMPARE(ThisItem().trialSize[t], slot);
        QCOMPARE(platform::FileExists(FilePath(ThisGroup().extTrialArchive[t])), left);
    }

    // A bitmap group runs ppmd4 twice from "ultra" on; the first size stays.
    void bitmapTwiceKeepsFirstSize()
    {
        ThisItem().groupExt = QStringList{".BMP"};
        // The first launch writes 700 and the second 500; the slot must keep 700.
        sizes_["ppmd4"] = {700, 500};
        SetLevel(4);
        worker::LevelLadder();
        QCOMPARE(StartedTags().count("ppmd4"), 2);
        QCOMPARE(ThisItem().trialSize["ppmd4"], qint64(700));
        QCOMPARE(LeftArchives(), QStringList());
    }

    // At "best", "14 / 15" is still shown for .DNG, but d4p is not launched under it.
    void dngSkipsFourteen()
    {
        ThisItem().groupExt = QStringList{".DNG"};
        SetLevel(3);
        worker::LevelLadder();
        QVERIFY(!StartedTags().contains("d4p"));
        QVERIFY(Captions().contains("14 / 15"));
    }

    // Where the pauses and the elapsed-time updates fall around one row.
    void stepsOfARow_data()
    {
        // steps are the events logged after the caption change, up to the next one.
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("steps");
        // clang-format off
        QTest::newRow("usual row") << ".BMP" << 1 << "5 / 6"
            << QStringList{"run:jpg7", "pause:100", "time", "pause:100"};
        QTest::newRow("pause before the run") << ".BMP" << 1 << "filter - 2 / 3"
            << QStringList{"pause:100", "run:d3", "time", "pause:100"};
        // An audio-like row reads the clock, then settles for 200 ms, with no 100 ms pause.
        QTest::newRow("audio-like: settle 200 ms, no pause after") << ".WAV" << 1 << "filter2 - 1 / 2"
            << QStringList{"run:wav7", "time", "pause:200"};
        QTest::newRow("audio-like second, then the two step updates") << ".WAV" << 1 << "filter2 - 2 / 2"
            << QStringList{"run:d4w", "time", "pause:200", "time", "time"};
        QTest::newRow("raw photo, then the step update") << ".RAF" << 1 << "filter - 1 / 1"
            << QStringList{"run:d4p", "pause:100", "time", "pause:100", "time"};
        QTest::newRow("bitmap: settle, measure, pause, step update") << ".BMP" << 2 << "filter - 1 / 1"
            << QStringList{"run:ppmd4", "time", "pause:100", "pause:100", "time"};
        // On the first slow row the clock is read between the two pauses; on the next slow row
        // both pauses come first, as the following row shows.
        QTest::newRow("slow, first row: time before measuring") << ".BMP" << 0 << "External - Kanzi TPAQX"
            << QStringList{"run:bcj22", "pause:100", "time", "pause:100"};
        QTest::newRow("slow: measuring before time") << ".BMP" << 0 << "External - Kanzi CM+BWTS"
            << QStringList{"run:knz_cm_bwts", "pause:100", "pause:100", "time"};
        // TPAQX produced an archive, so the TPAQ row shows its caption and only reads the clock.
        QTest::newRow("gate closed: only the time") << ".BMP" << 0 << "External - Kanzi TPAQ"
            << QStringList{"time"};
        QTest::newRow("MCM closed after a start") << ".BMP" << 0 << "External - MCM 0.84 (high)"
            << QStringList{"time"};
        // clang-format on
    }

    // Runs the whole group so every row appears in the log. RowEvents then takes the first
    // appearance of the caption.
    void stepsOfARow()
    {
        QFETCH(QString, ext);
        QFETCH(int, level);
        QFETCH(QString, caption);
        QFETCH(QStringList, steps);
        ThisItem().groupExt = QStringList{ext};
        RunGroup(level);
        QCOMPARE(RowEvents(caption), QStringList{"caption:" + caption} + steps);
    }

    // The chain flags start from 0 in every chain, whatever was left before.
    void chainFlagsStartFromZero()
    {
        // The first mode of each chain leaves no archive, and CheckBox29 to CheckBox32 are off.
        // The flags, which init set to 7, must come back from what this run did alone.
        sizes_["bcj22"] = {-1};
        sizes_["zpaq_m5"] = {-1};
        sizes_["mcm084_max"] = {-1};
        Tick("CheckBox29", false);
        Tick("CheckBox30", false);
        Tick("CheckBox31", false);
        Tick("CheckBox32", false);
        SetLevel(0);
        worker::SlowCompressorTrials();
        QCOMPARE(ThisGroup().tpaqxProduced, 0);
        QCOMPARE(ThisGroup().zpaqProduced, 0);
        // Only 0.84 max and 0.83 max start. mcm083_max gets the default size, so it produces an
        // archive and mcmProduced becomes 1.
        QCOMPARE(ThisGroup().mcmLaunched, 1);
        QCOMPARE(ThisGroup().mcmProduced, 1); // 0.83 max made its archive
        QVERIFY(StartedTags().contains("d2"));
        QVERIFY(StartedTags().contains("mcm083_max"));
    }
};

// Expands to a main that creates the application object and runs each private slot in declaration
// order, with init and cleanup around every test function.
QTEST_MAIN(LadderTrialsTest)
#include "tst_laddertrials.moc"
