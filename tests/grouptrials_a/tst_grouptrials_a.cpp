// The first trials of a group (probes and fixed trials), the collection and
// selection of the winner, and the assignment of its list line and budgets,
// driven against a recording launcher that leaves scripted archive sizes.
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "fakewindow.h"

#include "app/windowseams.h"
#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "run/runtable.h"
#include "shared/state.h"
#include "testsupport.h"
#include "worker/grouptables.h"
#include "worker/phases.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QSet>
#include <QTest>

#include <stdexcept>
#include <utility>

using namespace shared;
using testsupport::FakeDesktop;
using testsupport::FakeWindow;
using testsupport::RecordedRun;
using testsupport::RecordingLauncher;

namespace {

// The 18 budget totals by name, for checks over all of them.
struct Budget {
    // Key used in totals strings such as "Ppmd=3000"; ParseTotals produces these keys and Totals
    // writes them, so a row here must match the spelling used in the test data.
    const char* name;
    // Pointer to a member of CompressorBudgets, so one loop over Budgets can read or compare every
    // total through `budgets.*b.total` without naming each field.
    qint64 CompressorBudgets::*total;
};
// clang-format off
const Budget Budgets[] = {
    {"KanziTpaq", &CompressorBudgets::kanziTpaq}, {"KanziTpaqx", &CompressorBudgets::kanziTpaqx},
    {"Ppmd", &CompressorBudgets::ppmd},           {"Grzip", &CompressorBudgets::grzip},
    {"KanziCmBwts", &CompressorBudgets::kanziCmBwts}, {"McmMax", &CompressorBudgets::mcmMax},
    {"McmHigh", &CompressorBudgets::mcmHigh},     {"McmMid", &CompressorBudgets::mcmMid},
    {"McmFast", &CompressorBudgets::mcmFast},     {"ZpaqM5", &CompressorBudgets::zpaqM5},
    {"ZpaqM4", &CompressorBudgets::zpaqM4},       {"ZpaqM3", &CompressorBudgets::zpaqM3},
    {"ZpaqM2", &CompressorBudgets::zpaqM2},       {"ZpaqM1", &CompressorBudgets::zpaqM1},
    {"Paq8px", &CompressorBudgets::paq8px},       {"Lpaq8", &CompressorBudgets::lpaq8},
    {"Fp8", &CompressorBudgets::fp8},             {"Razor", &CompressorBudgets::razor},
};
// clang-format on

// "Ppmd=3000 Grzip=-1" -> totals by name; every other total is 0.
QHash<QString, qint64> ParseTotals(const QString& text)
{
    // Splits on spaces, skipping empty pieces, then splits each piece at '='; a repeated name
    // keeps the later value because insert overwrites. Names that are absent are later read as 0
    // through value(name, 0).
    QHash<QString, qint64> out;
    for (const QString& pair : text.split(' ', Qt::SkipEmptyParts)) {
        const QStringList kv = pair.split('=');
        // toLongLong keeps values beyond 32 bits, such as "5000000000", and negative ones such as
        // "-1".
        out.insert(kv[0], kv[1].toLongLong());
    }
    return out;
}

// Does the reverse of ParseTotals for the current item. It lists only the non-zero totals, in
// Budgets order rather than in the order the charges were made: for example "Ppmd=5500000
// Grzip=-1". A budget with no charges gives an empty string.
QString Totals()
{
    QStringList parts;
    for (const Budget& b : Budgets)
        if (ThisItem().budgets.*b.total != 0)
            parts << QString("%1=%2").arg(b.name).arg(ThisItem().budgets.*b.total);
    return parts.join(' ');
}

// Switches that every trial run carries. The limits match memLimitCompressMb 2000 and
// memLimitDecompressMb 1600 set in init. Expected argument lists are built as {"a"} + Common +
// tail, or {"a", method} + Common + tail for the fixed trials.
const QStringList Common = {"-r", "-t", "-ep1", "-di", "-lc2000mb", "-ld1600mb"};

} // namespace

// Each slot gets a new program folder, window, desktop and recording launcher from init, and
// cleanup destroys them. Per-item and per-group state lives in the ThisItem()/ThisGroup() globals,
// which init and the helpers reset by hand.
class GroupTrialsTest : public QObject {
    Q_OBJECT

    testsupport::ProgramFolder* folder_ = nullptr;
    // Gives the controls the worker reads: captions in Label24, check boxes such as CheckBox6 and
    // CheckBox17, and the budget spin edits.
    FakeWindow* window_ = nullptr;
    // No real sleeping; every elapsed-time step notes the trial caption it
    // follows, so the sequence of shown captions can be checked, gated rows too.
    FakeDesktop* desktop_ = nullptr;
    // Records every launch. The script set in init writes the archive that the run would leave,
    // with a size looked up by the caption shown at launch.
    RecordingLauncher* launcher_ = nullptr;
    // Size the archive of a run gets, by the trial caption shown at its start:
    // -1 no file, 0 an empty file. Captions not listed get defaultSize_.
    QHash<QString, qint64> sizes_;
    // Starts at -1, so a caption missing from sizes_ leaves no archive unless a test raises the
    // default.
    qint64 defaultSize_ = -1;
    // One entry per run, in launch order, holding the Label24 caption read when that run started.
    // Tests compare it with the captions the desktop noted.
    QStringList runCaptions_;
    // Every list and archive name in these tests is derived from this base through T(), and
    // TrialArchivesLeft matches on it.
    const QString base_ = "~tmp_velmora_12-14-26-17-05-09";

    // Makes a path relative to the program folder, under "res/". For example, T(".arc") is the
    // item's trial archive prefix and T("_0_in.txt") is group 0's list.
    QString T(const QString& tail) const { return "res/" + base_ + tail; }

    // The names a group's head gives its archives and list.
    void EnterGroup(int index)
    {
        // The group's list is named by its index, so group 0 uses T("_0_in.txt"), the list passed
        // as "@…" in every trial run.
        ThisGroup().groupIndex = index;
        ThisGroup().groupListFile = T("_" + QString::number(index) + "_in.txt");
        // One trial archive per tag: trialArchive + "_" + tag + index + ".arc". For "lzma" in
        // group 0 this gives T(".arc_lzma0.arc"). For "rep_8192" the index is glued on directly,
        // giving "rep_81920".
        for (size_t i = 0; i < MethodTags.size(); ++i)
            ThisGroup().extTrialArchive.at(i) =
                ThisItem().trialArchive + "_" + Text(MethodTags[i].tag) + QString::number(index) + ".arc";
        // The probe flags and sizes are cleared so one group's results do not leak into the next.
        // Budgets, won flags and method lists are per item and are left as they are.
        ThisGroup().mmHelps = ThisGroup().mmC1Better = ThisGroup().mmLc8Better = ThisGroup().deltaHelps =
            ThisGroup().dictHelps = ThisGroup().exe2Helps = 0;
        ThisGroup().fastLzmaSize = ThisGroup().mmSize = ThisGroup().mmC1Size = 0;
        ThisGroup().bestMethod = "lzma";
        // Clears every tag's slot, so a tag a group does not try reads 0 unless a test sets it.
        ThisItem().trialSize.fill(0);
    }

    // The item's lists, created empty.
    void StartItem()
    {
        // Zeroing the budgets here is what budgetsBoundLaterGroups relies on when it shows that
        // the totals restart for a new item.
        ThisItem().budgets = {};
        ThisItem().methodWonFlag.fill(0);
        // Each tag's list is named by its tag and written empty. Assignment tests read it back
        // with ListText, and missingListIsAnError deletes the ppmd one.
        for (size_t i = 0; i < MethodTags.size(); ++i) {
            ThisItem().methodListFile.at(i) = T("_" + Text(MethodTags[i].tag) + "_in.txt");
            // QVERIFY returns only from this helper on failure. The failure is still recorded, but
            // the calling test goes on.
            QVERIFY(platform::WriteTextLines(FilePath(ThisItem().methodListFile.at(i)), {}));
        }
    }

    // Returns "<missing>" when the file cannot be opened, which tells a deleted list apart from an
    // empty one (an empty string).
    QString ListText(std::string_view tag)
    {
        QFile f(FilePath(ThisItem().methodListFile[tag]));
        if (!f.open(QIODevice::ReadOnly))
            return "<missing>";
        return QString::fromUtf8(f.readAll());
    }

    // Matches every per-tag trial archive of the item (base_ + ".arc_*"). An empty result means
    // the trials and the collection removed all of them, empty ones included.
    QStringList TrialArchivesLeft()
    {
        return QDir(folder_->path() + "/res").entryList({base_ + ".arc_*"}, QDir::Files);
    }

private slots:
    // Objects are created in this order and deleted in reverse in cleanup.
    void init()
    {
        folder_ = new testsupport::ProgramFolder;
        window_ = new FakeWindow;
        desktop_ = new FakeDesktop;
        // Only Label24 is watched, so Noted("Label24") gives the caption in place at each
        // elapsed-time step.
        desktop_->watchedLabels = QStringList{"Label24"};
        launcher_ = new RecordingLauncher;
        sizes_.clear();
        defaultSize_ = -1;
        runCaptions_.clear();
        // The caption is read before any file is written, so the size belongs to the trial that
        // started the run. Only arguments that start with "res/" and end in ".arc" are treated as
        // archives; the list argument starts with "@" and is skipped. A negative size writes
        // nothing and 0 writes an empty file. The script always returns exit code 0.
        launcher_->script = [this](const RecordedRun& run) {
            const QString caption = window_->Text("Label24");
            runCaptions_ << caption;
            const qint64 size = sizes_.value(caption, defaultSize_);
            for (const QString& arg : run.args) {
                if (!arg.startsWith("res/") || !arg.endsWith(".arc"))
                    continue;
                if (size >= 0)
                    testsupport::WriteRunOutput(arg, size);
            }
            return 0;
        };

        // The stop flag is cleared and the fake clock is pinned to the session start, so
        // elapsed-time steps are repeatable.
        Session().stopRequested = false;
        Session().sessionStart = QDateTime::currentDateTime();
        desktop_->now = Session().sessionStart;
        // Normal level and the repetition prefixes set here are the basis of the argument lists
        // the tests expect, for example "-m=rep:512mb" followed by a probe suffix.
        Words().level = shared::Level::Normal;
        Words().memLimitCompressMb = 2000;
        Words().memLimitDecompressMb = 1600;
        ThisItem().repPrefix = "-m=rep:512mb";
        ThisItem().repL8192Prefix = "-m=rep:l8192:512mb";
        ThisItem().precompRepPrefix = "-m=rep:512mb";
        ThisItem().tempBaseName = base_;
        // trialArchive must be set before EnterGroup, which builds every per-tag archive name from
        // it.
        ThisItem().trialArchive = T(".arc");
        ThisItem().absExtractDir = folder_->path() + "/res/" + base_;
        // groupExt[0] is the extension of the group being worked on; tests overwrite it to gate
        // trials or to pick the noext path.
        ThisItem().groupExt = QStringList{".TXT", ".LOG", ".DAT"};
        ThisItem().groupCount = 3;
        StartItem();
        EnterGroup(0);
        // The caption is cleared so that the first noted caption is empty; fixedTrialsPerLevel
        // expects QString() before the trial captions.
        window_->findChild<QLabel*>("Label24")->setText(QString());
        // Readings taken during setup are dropped, so Noted sees only what the code under test
        // shows.
        desktop_->readings.clear();
    }

    // realArchiverPicksSmallest has already deleted the launcher and set it to null, and deleting
    // a null pointer does nothing.
    void cleanup()
    {
        delete launcher_;
        delete desktop_;
        delete window_;
        delete folder_;
        launcher_ = nullptr;
        desktop_ = nullptr;
        window_ = nullptr;
        folder_ = nullptr;
    }

    // Every row of every table names known tags and known values, and the
    // tables agree with one another.
    void tablesAreConsistent()
    {
        // Every probe is an lzma run whose arguments expand to something.
        for (const TrialRow& p : worker::ProbeTable()) {
            QCOMPARE(Text(p.run.tag), QString("lzma"));
            QVERIFY(!ExpandArgs(p.run.args, p.run.tag).isEmpty());
        }
        // Fixed trials may use any known tag, and each must expand to a non-empty argument list.
        for (const TrialRow& f : worker::FixedTrialTable()) {
            QVERIFY2(TagIndex(f.run.tag) >= 0, f.run.tag.data());
            QVERIFY(!ExpandArgs(f.run.args, f.run.tag).isEmpty());
        }

        // A tag collected twice would be measured twice, so duplicates fail.
        QSet<QString> collected;
        for (const worker::CollectRow& c : worker::CollectTable()) {
            QVERIFY2(TagIndex(c.tag) >= 0, c.tag.data());
            QVERIFY2(!collected.contains(Text(c.tag)), c.tag.data());
            collected << Text(c.tag);
        }
        // The set starts with "rep" because CandidateOrder does not contain it (a duplicate would
        // fail). rep is the baseline the candidates are measured against.
        QSet<QString> candidates{"rep"};
        for (std::string_view c : worker::CandidateOrder()) {
            QVERIFY2(!candidates.contains(Text(c)), c.data());
            candidates << Text(c);
        }
        // The candidates plus rep must be exactly the collected tags, so no measured slot is left
        // out of selection.
        QCOMPARE(candidates, collected);

        // Every tag tried on extension groups is collected, except the three
        // that no trial fills.
        QSet<QString> general;
        // Tags that are not limited to the executable group.
        for (const TagInfo& t : MethodTags)
            if (t.triedOn != TriedOn::ExeGroup)
                general << Text(t.tag);
        // Exactly these three tags are tried on extension groups but never collected.
        QCOMPARE(general - collected, (QSet<QString>{"lzmahc4", "bt2", "bt3"}));

        QSet<QString> groupBranches;
        // Each collected tag needs exactly one assignment branch for extension groups.
        for (const worker::MethodBranch& b : worker::GroupBranchTable()) {
            QVERIFY2(!groupBranches.contains(Text(b.tag)), b.tag.data());
            groupBranches << Text(b.tag);
            QVERIFY(b.slot.empty() || TagIndex(b.slot) >= 0);
            // A branch names a slot exactly when it lists members, that is, totals to charge. A
            // branch without a slot charges nothing.
            QCOMPARE(b.slot.empty(), b.members[0] == nullptr);
        }
        QCOMPARE(groupBranches, collected);

        QSet<QString> exeBranches;
        // The same rules apply to the executable group's branches.
        for (const worker::MethodBranch& b : worker::ExeBranchTable()) {
            QVERIFY2(!exeBranches.contains(Text(b.tag)), b.tag.data());
            exeBranches << Text(b.tag);
            QVERIFY(b.slot.empty() || TagIndex(b.slot) >= 0);
            QCOMPARE(b.slot.empty(), b.members[0] == nullptr);
        }
        QSet<QString> exeTags;
        for (const TagInfo& t : MethodTags)
            if (t.triedOn != TriedOn::ExtensionGroups)
                exeTags << Text(t.tag);
        // lz08 is the only executable tag without a branch; noWinnerChangesNothing uses it.
        QCOMPARE(exeTags - exeBranches, QSet<QString>{"lz08"});
        // No executable branch may exist for a tag that is only tried on extension groups.
        QVERIFY((exeBranches - exeTags).isEmpty());
    }

    // Sizes by probe: 1 plain, 2 MM, 3 MM-1, 4 MM-008, 5 Delta, 6 Dict, 7 EXE2.
    void probesSetFlags_data()
    {
        // The sizes are in caption order and become the archive sizes the script writes for each
        // probe.
        QTest::addColumn<QList<qint64>>("sizes");
        // The flag string is six digits, one per flag in the column order, as built by got in
        // probesSetFlags.
        QTest::addColumn<QString>("flags"); // MmHelps MmC1Better MmLc8Better DeltaHelps DictHelps Exe2Helps
        QTest::addColumn<int>("runs");

        // clang-format off
        QTest::newRow("every filter helps") << QList<qint64>{1000, 900, 800, 700, 999, 998, 997} << "111111" << 7;
        // MM equal to plain does not help; a filter must be strictly smaller. When MM does not
        // help, the MM-1 and MM-008 probes are skipped, giving 5 runs.
        QTest::newRow("equal sizes set nothing") << QList<qint64>{1000, 1000, 1, 1, 1000, 1000, 1000} << "000000" << 5;
        // Without a plain size there is nothing to beat, so no flag is set even though the later
        // probes are smaller.
        QTest::newRow("plain probe left nothing") << QList<qint64>{-1, 10, 5, 5, 10, 10, 10} << "000000" << 5;
        QTest::newRow("plain probe left an empty file") << QList<qint64>{0, 10, 5, 5, 10, 10, 10} << "000000" << 5;
        // From these rows, MM-008 gets its flag only when MM-1 produced a size and MM-008 is below
        // both MM and MM-1. Here MM-1 left no file, so MM-008's 100 earns nothing.
        QTest::newRow("MM-1 left nothing") << QList<qint64>{1000, 900, -1, 100, 2000, 2000, 2000} << "100000" << 7;
        QTest::newRow("MM-008 not below MM-1") << QList<qint64>{1000, 900, 800, 850, 2000, 2000, 2000} << "110000" << 7;
        // 920 beats MM-1's 950 but not MM's 900, so mmLc8Better stays 0.
        QTest::newRow("MM-008 below MM-1 only") << QList<qint64>{1000, 900, 950, 920, 2000, 2000, 2000} << "100000" << 7;
        // Delta 900 beats plain 1000. EXE2's empty archive counts as no size, and it is the one
        // left on disk for the collection.
        QTest::newRow("EXE2 left an empty file") << QList<qint64>{1000, 1100, 1, 1, 900, 1000, 0} << "000100" << 5;
        // Delta, Dict and EXE2 are each measured against plain alone: Dict 500 < 1000 sets its
        // flag and Delta 2000 does not.
        QTest::newRow("MM-1 worse, MM-008 best") << QList<qint64>{1000, 900, 950, 600, 2000, 500, 2000} << "101010" << 7;
        // clang-format on
    }

    void probesSetFlags()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QString, flags);
        QFETCH(int, runs);
        const QStringList captions = {"Test fast LZMA",         "Test fast LZMA + MM",
                                      "Test fast LZMA + MM-1",  "Test fast LZMA + MM-008",
                                      "Test fast LZMA + Delta", "Test fast LZMA + Dict",
                                      "Test fast LZMA + EXE2"};
        // Maps each caption to its size so the launcher script writes that size when the caption
        // is showing.
        for (int i = 0; i < captions.size(); ++i)
            sizes_[captions[i]] = sizes[i];

        worker::FilterProbes();

        // Reads the flags in the same order as the flags column.
        const QString got = QString("%1%2%3%4%5%6")
                                .arg(ThisGroup().mmHelps)
                                .arg(ThisGroup().mmC1Better)
                                .arg(ThisGroup().mmLc8Better)
                                .arg(ThisGroup().deltaHelps)
                                .arg(ThisGroup().dictHelps)
                                .arg(ThisGroup().exe2Helps);
        QCOMPARE(got, flags);
        QCOMPARE(int(launcher_->runs.size()), runs);
        // The captions shown are exactly those that ran: the mm variants are
        // skipped with their captions.
        QCOMPARE(desktop_->Noted("Label24"), runCaptions_);
        // Five runs means the MM variants were skipped, so the MM-1 caption must be missing.
        if (runs == 5)
            QVERIFY(!runCaptions_.contains("Test fast LZMA + MM-1"));
        // A missing archive is recorded as 0, so -1 is clamped before comparing.
        QCOMPARE(ThisGroup().fastLzmaSize, qMax<qint64>(sizes[0], 0));
        QCOMPARE(ThisGroup().mmSize, qMax<qint64>(sizes[1], 0));
        // An empty archive is left for the collection; a measured one is gone.
        const QString archive = FilePath(ThisGroup().extTrialArchive["lzma"]);
        // Every probe writes the same lzma archive. A measured one is removed; only an empty file
        // from the last probe stays.
        QCOMPARE(platform::FileExists(archive), sizes.last() == 0);
        // The archive is second to last in the argument list, just before the "@list".
        for (const RecordedRun& run : launcher_->runs)
            QCOMPARE(run.args[run.args.size() - 2], ThisGroup().extTrialArchive["lzma"]);
    }

    void probeArguments_data()
    {
        QTest::addColumn<bool>("oneThread");
        // clang-format off
        QTest::newRow("two threads") << false;
        QTest::newRow("low CPU") << true;
        // clang-format on
    }

    void probeArguments()
    {
        QFETCH(bool, oneThread);
        // CheckBox6 selects one thread (-mt1) over two (-mt2).
        window_->SetChecked("CheckBox6", oneThread);
        // Plain gets 2000 and MM gets the default 1000, so MM helps and all seven probes run.
        defaultSize_ = 1000;
        sizes_["Test fast LZMA"] = 2000; // mm helps: all seven run
        worker::FilterProbes();
        const QString mt = oneThread ? "-mt1" : "-mt2";
        // clang-format off
        const QStringList suffixes = {
            "+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5",        "+mm+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5",
            "+mm:c1+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5",  "+mm+lzma:a0:bt4:mc1:lc8:lp0:pb0:d1mb:fb5",
            "+delta+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5",  "+dict:b1mb+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5",
            "+exe2+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"};
        // clang-format on
        QCOMPARE(int(launcher_->runs.size()), suffixes.size());
        for (int i = 0; i < suffixes.size(); ++i) {
            const RecordedRun& run = launcher_->runs[size_t(i)];
            QCOMPARE(run.program, QString("res/arc"));
            QVERIFY(run.hidden);
            // Each method is the item's repPrefix with the probe's filter and lzma suffix
            // appended, followed by the thread switch, the shared lzma archive and the group list.
            const QStringList tail = {"-m=rep:512mb" + suffixes[i], mt, T(".arc_lzma0.arc"),
                                      "@" + T("_0_in.txt")};
            QCOMPARE(run.args, QStringList{"a"} + Common + tail);
        }
        // A pause after every run and after every measured archive.
        QCOMPARE(desktop_->sleeps, QList<int>(14, 100));
    }

    // Two ways to gate the probes: an empty extension, or LZMA unticked in CheckBox17.
    void probesGatedOff_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("lzmaOn");
        // clang-format off
        QTest::newRow("empty extension") << QString() << true;
        QTest::newRow("LZMA unticked") << QString(".TXT") << false;
        // clang-format on
    }

    void probesGatedOff()
    {
        QFETCH(QString, ext);
        QFETCH(bool, lzmaOn);
        ThisItem().groupExt[0] = ext;
        window_->SetChecked("CheckBox17", lzmaOn);
        defaultSize_ = 100;
        worker::FilterProbes();
        // When gated, nothing is launched, yet the five main captions still pass through Label24,
        // without the MM variants. There are no pauses and every flag and size stays 0.
        QVERIFY(launcher_->runs.empty());
        QCOMPARE(desktop_->Noted("Label24"),
                 (QStringList{"Test fast LZMA", "Test fast LZMA + MM", "Test fast LZMA + Delta",
                              "Test fast LZMA + Dict", "Test fast LZMA + EXE2"}));
        QVERIFY(desktop_->sleeps.isEmpty());
        QCOMPARE(ThisGroup().mmHelps + ThisGroup().deltaHelps + ThisGroup().dictHelps +
                     ThisGroup().exe2Helps + ThisGroup().fastLzmaSize,
                 0);
    }

    // Fast and normal run three fixed trials; every level from good upward runs six.
    void fixedTrialsPerLevel_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QStringList>("captions");
        const QStringList three = {"Copy", "REP", "lzp (L16)"};
        const QStringList six = {
            "Copy", "REP", "REP L8192", "REP L8192 + Dict", "REP L8192 + Dict-p + LZP", "lzp (L16)"};
        // clang-format off
        QTest::newRow("fast") << "fast" << three;
        QTest::newRow("normal") << "normal" << three;
        // clang-format on
        for (const char* level : {"good", "best", "ultra", "extreme", "extreme2"})
            QTest::newRow(level) << level << six;
    }

    void fixedTrialsPerLevel()
    {
        QFETCH(QString, level);
        QFETCH(QStringList, captions);
        // LevelOfWord returns an optional, and value() assumes the word is known.
        Words().level = shared::LevelOfWord(level).value();
        // Every trial run leaves a 500-byte archive.
        defaultSize_ = 500;
        worker::FixedTrials();
        QCOMPARE(runCaptions_, captions);
        // One elapsed-time step first, then one per trial.
        QCOMPARE(desktop_->Noted("Label24"), QStringList{QString()} + captions);
        // Each fixed trial ends with the group list given as "@" plus its path.
        const QString list = "@" + T("_0_in.txt");
        // clang-format off
        QHash<QString, QStringList> expected = {
            {"Copy", QStringList{"a", "-m0"} + Common + QStringList{"-mt2", T(".arc_copy0.arc"), list}},
            {"REP", QStringList{"a", "-m=rep:512mb"} + Common + QStringList{"-mt2", T(".arc_rep0.arc"), list}},
            {"REP L8192", QStringList{"a", "-m=rep:l8192:512mb"} + Common +
                              QStringList{"-mt2", T(".arc_rep_81920.arc"), list}},
            {"REP L8192 + Dict", QStringList{"a", "-m=rep:l8192:512mb+dict:b128mb"} + Common +
                                     QStringList{"-mt2", T(".arc_rep_8192_dict0.arc"), list}},
            {"REP L8192 + Dict-p + LZP",
             QStringList{"a", "-m=rep:l8192:512mb+dict:p:b128mb+lzp:l305:h18:b256mb"} + Common +
                 QStringList{"-mt2", T(".arc_rep_8192_dict_p_lzp0.arc"), list}},
            {"lzp (L16)", QStringList{"a", "-mx"} + Common +
                              QStringList{"-m=rep:512mb+lzp:64mb:l16:h18", "-mt2", T(".arc_lzp_L40.arc"), list}},
        };
        // clang-format on
        for (size_t i = 0; i < launcher_->runs.size(); ++i)
            QCOMPARE(launcher_->runs[i].args, expected.value(runCaptions_[int(i)]));
        // A trial that ran records 500 in its slot; one that did not run stays 0.
        for (const TrialRow& row : worker::FixedTrialTable()) {
            const bool ran = captions.contains(Text(row.run.caption));
            QCOMPARE(ThisItem().trialSize[row.run.tag], ran ? 500 : 0);
        }
        // Each trial removes the archive it measured.
        QVERIFY(TrialArchivesLeft().isEmpty());
    }

    // The lzp head puts a ticked Precomp stage before the repetition stage.
    void lzpTakesPrecompHead()
    {
        // The lzp trial builds its method from precompRepPrefix instead of repPrefix. At index 8,
        // after "a", "-mx" and the six Common switches, the method reads the Precomp stage
        // followed by the lzp part.
        ThisItem().precompRepPrefix = "-m=precomp047:cn+srep393a";
        Words().level = shared::Level::Fast;
        worker::FixedTrials();
        QCOMPARE(launcher_->runs.back().args[8], QString("-m=precomp047:cn+srep393a+lzp:64mb:l16:h18"));
    }

    // With an empty extension at Ultra no trial runs, yet 7 captions are noted: the initial empty
    // step plus the six Ultra captions.
    void fixedTrialsGatedOff()
    {
        ThisItem().groupExt[0] = QString();
        Words().level = shared::Level::Ultra;
        defaultSize_ = 500;
        worker::FixedTrials();
        QVERIFY(launcher_->runs.empty());
        QCOMPARE(desktop_->Noted("Label24").size(), 7);
        for (const TrialRow& row : worker::FixedTrialTable())
            QCOMPARE(ThisItem().trialSize[row.run.tag], 0);
    }

    // What the fixed trials leave, what the collection makes of it, and who
    // wins: an empty "REP" archive stays 0 and is removed, a trial that did
    // not run at this level becomes -1 or stays 0 by its rule.
    void collectionCompletesSlots()
    {
        // At Normal, three trials run: Copy leaves 5000 bytes, REP an empty archive and lzp no
        // archive.
        Words().level = shared::Level::Normal;
        sizes_ = {{"Copy", 5000}, {"REP", 0}, {"lzp (L16)", -1}};
        worker::FixedTrials();
        QCOMPARE(ThisItem().trialSize["copy"], 5000);
        QCOMPARE(ThisItem().trialSize["rep"], 0);
        // FixedTrials leaves the empty REP archive in place.
        QVERIFY(platform::FileExists(FilePath(ThisGroup().extTrialArchive["rep"])));
        // Archives a trial did not measure: an lzma archive, and an empty one.
        QFile lzma(FilePath(ThisGroup().extTrialArchive["lzma"]));
        // A 77-byte lzma archive that no trial measured; the collection measures it.
        QVERIFY(lzma.open(QIODevice::WriteOnly));
        lzma.write(QByteArray(77, 'x'));
        lzma.close();
        // An empty ppmd archive: per the later check, an empty file gives 0 whatever the tag's
        // rule.
        QFile empty(FilePath(ThisGroup().extTrialArchive["ppmd"]));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        // A slot filled before the collection must survive it.
        ThisItem().trialSize["jpg7"] = 4000; // measured earlier; its slot is kept

        worker::TrialCollection();

        // The collection removes every trial archive it finds, empty ones included.
        QVERIFY(TrialArchivesLeft().isEmpty());
        QCOMPARE(ThisItem().trialSize["rep"], 0);
        QCOMPARE(ThisItem().trialSize["lzma"], 77);
        QCOMPARE(ThisItem().trialSize["ppmd"], 0);      // empty file, any size
        QCOMPARE(ThisItem().trialSize["lzp_L4"], 0);    // no file, sizes >= 1 only
        QCOMPARE(ThisItem().trialSize["rep_8192"], -1); // no file, any size
        QCOMPARE(ThisItem().trialSize["mxg"], 0);
        QCOMPARE(ThisItem().trialSize["jpg7"], 4000);
        QCOMPARE(ThisItem().trialSize["bt2"], 0);
        // The collection ends with a 100 ms pause.
        QCOMPARE(desktop_->sleeps.last(), 100);

        // rep stays the winner because no candidate can beat a baseline of 0.
        worker::BestMethodSelection();
        // "REP" gave no usable archive: nothing can beat its 0.
        QCOMPARE(ThisGroup().bestMethod, QString("rep"));
        QCOMPARE(ThisGroup().bestSize, 0);
    }

    void selection_data()
    {
        QTest::addColumn<QString>("given"); // tag=size ...
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("winner");
        QTest::addColumn<qint64>("size");

        // clang-format off
        QTest::newRow("tie keeps the earlier") << "rep=200 lzma=100 ppmd=100" << ".TXT" << "lzma" << qint64(100);
        // Replacing the current best needs a strictly smaller size, so rep keeps a full tie.
        QTest::newRow("rep ties everything") << "rep=100 lzma=100 ppmd=100 copy=100 razor=100" << ".TXT" << "rep"
                                             << qint64(100);
        // A later candidate wins if it is smaller by even one byte.
        QTest::newRow("smallest wins late") << "rep=500 lzma=300 mm_lzma008=299" << ".TXT" << "mm_lzma008"
                                            << qint64(299);
        // d3 and copy tie at 100 and copy wins, so copy comes before d3 in CandidateOrder: ties go
        // by order, not by tag.
        QTest::newRow("order, not tags") << "rep=500 d3=100 copy=100" << ".TXT" << "copy" << qint64(100);
        // Slots of 0 or -1 are never chosen, so d4's 300 wins over lzma's 0.
        QTest::newRow("zero and -1 never win") << "rep=500 lzma=0 ppmd=-1 d4=300" << ".TXT" << "d4" << qint64(300);
        // A rep baseline of 0 or -1 leaves rep as the winner with that value, even when other
        // slots are smaller.
        QTest::newRow("missing rep") << "rep=0 lzma=10 ppmd=5" << ".TXT" << "rep" << qint64(0);
        QTest::newRow("rep -1") << "rep=-1 lzma=10" << ".TXT" << "rep" << qint64(-1);
        // Without an extension, the winner is named "noext", while bestSize is still the smallest
        // size found (lzma's 10).
        QTest::newRow("noext") << "rep=500 lzma=10" << "" << "noext" << qint64(10);
        // Sizes above 32 bits compare correctly: ppmd wins by one byte at 4294967395.
        QTest::newRow("beyond 2 GiB") << "rep=5000000000 lzma=4294967396 ppmd=4294967395" << ".ISO" << "ppmd"
                                      << qint64(4294967395);
        // clang-format on
    }

    void selection()
    {
        QFETCH(QString, given);
        QFETCH(QString, ext);
        QFETCH(QString, winner);
        QFETCH(qint64, size);
        ThisItem().groupExt[0] = ext;
        const auto values = ParseTotals(given);
        for (auto it = values.begin(); it != values.end(); ++it)
            ThisItem().trialSize[it.key().toStdString()] = it.value();
        worker::BestMethodSelection();
        QCOMPARE(ThisGroup().bestMethod, winner);
        QCOMPARE(ThisGroup().bestSize, size);
    }

    // One group's winner: its line, its flag and its charges over all 18
    // totals. Slots: rep 1000, copy 2000, rep_8192_dict 3000, rep_8192_dict_p_lzp 4000.
    void assignmentCharges_data()
    {
        // exe selects ExeMethodAssignment, and totals holds the charges expected afterwards.
        QTest::addColumn<bool>("exe");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("totals");

        // clang-format off
        QTest::newRow("lzma") << false << "lzma" << "";
        QTest::newRow("ppmd") << false << "ppmd" << "Ppmd=1000";
        QTest::newRow("bcj11 charges nothing") << false << "bcj11" << "";
        QTest::newRow("lzmamyx charges nothing") << false << "lzmamyx" << "";
        QTest::newRow("grzip_m2") << false << "grzip_m2" << "Grzip=3000";
        QTest::newRow("ppmd32 lzp") << false << "ppmd32_rep_8192_dict_p_lzp" << "Ppmd=4000";
        QTest::newRow("def") << false << "def" << "Grzip=1000";
        QTest::newRow("bcj22") << false << "bcj22" << "KanziTpaq=1000 KanziTpaqx=1000";
        QTest::newRow("d2") << false << "d2" << "KanziTpaq=1000";
        QTest::newRow("knz_cm_bwts") << false << "knz_cm_bwts" << "KanziCmBwts=1000";
        // Some winners charge several totals at once; mcm084_max charges all four Mcm totals while
        // mcm083_mid charges only Mid and Fast.
        QTest::newRow("mcm084_max") << false << "mcm084_max" << "McmMax=1000 McmHigh=1000 McmMid=1000 McmFast=1000";
        QTest::newRow("mcm083_mid") << false << "mcm083_mid" << "McmMid=1000 McmFast=1000";
        QTest::newRow("zpaq_m5") << false << "zpaq_m5" << "KanziTpaqx=1000 ZpaqM5=1000 ZpaqM4=1000 Lpaq8=1000";
        QTest::newRow("zpaq_m3") << false << "zpaq_m3" << "KanziTpaq=1000 ZpaqM3=1000";
        QTest::newRow("paq8px charges the copy") << false << "paq8px" << "ZpaqM5=2000 Paq8px=2000 Fp8=2000";
        QTest::newRow("lpaq8") << false << "lpaq8" << "KanziTpaqx=1000 ZpaqM4=1000 Lpaq8=1000";
        QTest::newRow("fp8") << false << "fp8" << "KanziTpaqx=1000 ZpaqM5=1000 Paq8px=1000 Fp8=1000";
        QTest::newRow("razor") << false << "razor" << "Razor=1000";
        QTest::newRow("exe rep") << true << "rep" << "";
        QTest::newRow("exe lz2") << true << "lz2" << "";
        QTest::newRow("exe_tpaqx") << true << "exe_tpaqx" << "KanziTpaq=1000 KanziTpaqx=1000";
        // The executable paq8px branch also charges the copy slot (2000).
        QTest::newRow("exe_paq8px two totals") << true << "exe_paq8px" << "Paq8px=2000 Fp8=2000";
        QTest::newRow("exe_fp8 two totals") << true << "exe_fp8" << "Paq8px=1000 Fp8=1000";
        QTest::newRow("exe_zpaq_m4") << true << "exe_zpaq_m4" << "KanziTpaqx=1000 ZpaqM4=1000 Lpaq8=1000";
        QTest::newRow("exe_mcm084_high") << true << "exe_mcm084_high" << "McmHigh=1000 McmMid=1000 McmFast=1000";
        QTest::newRow("exe_razor") << true << "exe_razor" << "Razor=1000";
        // clang-format on
    }

    void assignmentCharges()
    {
        QFETCH(bool, exe);
        QFETCH(QString, tag);
        QFETCH(QString, totals);
        // The four slots named in the comment above assignmentCharges_data.
        ThisItem().trialSize["rep"] = 1000;
        ThisItem().trialSize["copy"] = 2000;
        ThisItem().trialSize["rep_8192_dict"] = 3000;
        ThisItem().trialSize["rep_8192_dict_p_lzp"] = 4000;
        ThisGroup().bestMethod = tag;
        const std::string t = tag.toStdString();
        // The executable form writes five executable masks (EXE, DLL, OCX, SFX, SYS) with CRLF
        // endings to the winner's list, then clears groupExt[0].
        if (exe) {
            worker::ExeMethodAssignment();
            const QString d = ThisItem().absExtractDir;
            QCOMPARE(ListText(t), d + "/*.EXE\r\n" + d + "/*.DLL\r\n" + d + "/*.OCX\r\n" + d + "/*.SFX\r\n" +
                                      d + "/*.SYS\r\n");
            QCOMPARE(ThisItem().groupExt[0], QString());
        } else {
            worker::MethodAssignment();
            QCOMPARE(ListText(t), ThisItem().absExtractDir + "/*.TXT\r\n");
            QCOMPARE(ThisItem().groupExt[0], QString(".TXT"));
        }
        const auto want = ParseTotals(totals);
        // Every one of the 18 totals is checked, so a stray charge to a total that is not named
        // fails.
        for (const Budget& b : Budgets)
            QCOMPARE(ThisItem().budgets.*b.total, want.value(b.name, 0));
        // Only the winner's flag is set, and every other tag's list stays empty.
        for (size_t i = 0; i < MethodTags.size(); ++i) {
            QCOMPARE(ThisItem().methodWonFlag.at(i), MethodTags[i].tag == t ? 1 : 0);
            if (MethodTags[i].tag != t)
                QCOMPARE(ListText(MethodTags[i].tag), QString());
        }
    }

    void noWinnerChangesNothing_data()
    {
        QTest::addColumn<bool>("exe");
        QTest::addColumn<QString>("tag");
        // clang-format off
        QTest::newRow("noext") << false << "noext";
        // Tags are matched exactly, so "PPMD" finds no branch.
        QTest::newRow("no case folding") << false << "PPMD";
        // lz2 is an executable-group tag, which has no branch for extension groups.
        QTest::newRow("exe tag in a group") << false << "lz2";
        // lzma has no executable branch.
        QTest::newRow("fastest executable group") << true << "lzma";
        QTest::newRow("lz08 has no branch") << true << "lz08";
        // clang-format on
    }

    void noWinnerChangesNothing()
    {
        QFETCH(bool, exe);
        QFETCH(QString, tag);
        ThisItem().trialSize["rep"] = 1000;
        ThisItem().trialSize["copy"] = 2000;
        ThisGroup().bestMethod = tag;
        if (exe)
            worker::ExeMethodAssignment();
        else
            worker::MethodAssignment();
        // No total was charged.
        QCOMPARE(Totals(), QString());
        for (size_t i = 0; i < MethodTags.size(); ++i) {
            QCOMPARE(ThisItem().methodWonFlag.at(i), 0);
            QCOMPARE(ListText(MethodTags[i].tag), QString());
        }
        // The executable form hands the entry group's files to the
        // executable group whatever it chose.
        QCOMPARE(ThisItem().groupExt[0], exe ? QString() : QString(".TXT"));
    }

    // The executable group and two later groups share lists in group order;
    // charges add up; a -1 slot lowers a total by 1.
    void groupsOfOneItemAccumulate()
    {
        // Five groups; group 0 (.DLL) is the executable group.
        ThisItem().groupExt = QStringList{".DLL", ".TXT", ".LOG", ".BIN", ".DAT"};
        EnterGroup(0);
        ThisItem().trialSize["rep"] = 700;
        ThisGroup().bestMethod = "rep";
        // rep wins the executable group: the five executable masks go to the rep list and the
        // extension is cleared.
        worker::ExeMethodAssignment();
        QCOMPARE(ThisItem().groupExt[0], QString());
        // the entry group goes on without an extension
        worker::BestMethodSelection();
        QCOMPARE(ThisGroup().bestMethod, QString("noext"));
        worker::MethodAssignment();

        // Groups 1 (.TXT) and 2 (.LOG) both pick ppmd and charge their rep slots: 3000000 +
        // 2500000 = 5500000.
        EnterGroup(1);
        ThisItem().trialSize["rep"] = 3000000;
        ThisGroup().bestMethod = "ppmd";
        worker::MethodAssignment();
        EnterGroup(2);
        ThisItem().trialSize["rep"] = 2500000;
        ThisGroup().bestMethod = "ppmd";
        worker::MethodAssignment();
        // Group 4 is assigned before group 3, so .DAT is appended to the rep list right after the
        // executable masks. Lists follow the order of assignment calls.
        EnterGroup(4);
        // A rep winner charges no total, so its -1 slot changes nothing.
        ThisItem().trialSize["rep"] = -1;
        ThisGroup().bestMethod = "rep";
        worker::MethodAssignment();
        // def charges Grzip with the rep slot, so a -1 slot lowers Grzip by 1, to -1.
        EnterGroup(3);
        ThisItem().trialSize["rep"] = -1;
        ThisGroup().bestMethod = "def";
        worker::MethodAssignment();

        const QString d = ThisItem().absExtractDir;
        QCOMPARE(ListText("ppmd"), d + "/*.TXT\r\n" + d + "/*.LOG\r\n");
        QCOMPARE(ListText("rep"), d + "/*.EXE\r\n" + d + "/*.DLL\r\n" + d + "/*.OCX\r\n" + d + "/*.SFX\r\n" +
                                      d + "/*.SYS\r\n" + d + "/*.DAT\r\n");
        QCOMPARE(ListText("def"), d + "/*.BIN\r\n");
        QCOMPARE(ThisItem().methodWonFlag["ppmd"], 1);
        QCOMPARE(ThisItem().methodWonFlag["rep"], 1);
        // Totals lists Ppmd before Grzip because of Budgets order.
        QCOMPARE(Totals(), QString("Ppmd=5500000 Grzip=-1"));
    }

    // A list that has gone missing is an error, and nothing is recorded.
    void missingListIsAnError()
    {
        // The ppmd list is removed before ppmd wins.
        QVERIFY(platform::DeleteFile(FilePath(ThisItem().methodListFile["ppmd"])));
        ThisItem().trialSize["rep"] = 1000;
        ThisGroup().bestMethod = "ppmd";
        // After the throw, neither the won flag nor the Ppmd total may have changed.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, worker::MethodAssignment());
        QCOMPARE(ThisItem().methodWonFlag["ppmd"], 0);
        QCOMPARE(ThisItem().budgets.ppmd, 0);
    }

    // What one group is charged bounds the next group of the same item, to
    // the byte; the next item starts from nothing.
    void budgetsBoundLaterGroups_data()
    {
        // Each row charges group 0 with a winner, then probes the gate of a total with a limit set
        // on a control. The largest fitting size is the limit in MB × 1048576 minus the charge.
        QTest::addColumn<QString>("winner");
        QTest::addColumn<qint64>("charged"); // TrialSize[rep] (or [copy]) of group 0
        QTest::addColumn<QString>("control");
        QTest::addColumn<double>("limitMb");
        QTest::addColumn<QString>("member");
        QTest::addColumn<qint64>("fits"); // the largest next group that passes

        // clang-format off
        QTest::newRow("mcm fast after mcm max") << "mcm084_max" << qint64(30000000) << "SpinEdit13" << 125.0
                                                << "McmFast" << qint64(101072000);
        // 50 × 1048576 = 52428800; minus 30000000 gives 22428800.
        QTest::newRow("mcm max after mcm max") << "mcm083_max" << qint64(30000000) << "SpinEdit10" << 50.0
                                               << "McmMax" << qint64(22428800);
        // 52428800 − 1 = 52428799.
        QTest::newRow("ppmd") << "d4p" << qint64(1) << "SpinEdit7" << 50.0 << "Ppmd" << qint64(52428799);
        // 1048576 − 1000 = 1047576.
        QTest::newRow("lpaq8 after zpaq m5") << "zpaq_m5" << qint64(1000) << "SpinEdit22" << 1.0 << "Lpaq8"
                                             << qint64(1047576);
        // Decimal limits are truncated: 0.3 × 1048576 = 314572.8, and 314572.8 − 100000 leaves
        // 214572 whole bytes.
        QTest::newRow("paq8px decimal limit") << "paq8px" << qint64(100000) << "FloatSpinEdit1" << 0.3
                                              << "Paq8px" << qint64(214572);
        // 314572.8 − 72 leaves 314500.
        QTest::newRow("fp8 decimal limit") << "fp8" << qint64(72) << "FloatSpinEdit2" << 0.3 << "Fp8"
                                           << qint64(314500);
        // clang-format on
    }

    void budgetsBoundLaterGroups()
    {
        QFETCH(QString, winner);
        QFETCH(qint64, charged);
        QFETCH(QString, control);
        QFETCH(double, limitMb);
        QFETCH(QString, member);
        QFETCH(qint64, fits);
        // SetSpin takes a C string name, so the control name is converted to Latin-1.
        const QByteArray name = control.toLatin1();
        const bool decimal = control.startsWith("Float");
        // Controls named "Float…" are QDoubleSpinBox and take the fractional limit; the others are
        // integer spin edits set through SetSpin.
        if (decimal)
            window_->findChild<QDoubleSpinBox*>(control)->setValue(limitMb);
        else
            window_->SetSpin(name.constData(), int(limitMb));
        // Finds the total named by member through the Budgets table, so the gate and the checks
        // read the same field.
        qint64* total = nullptr;
        for (const Budget& b : Budgets)
            if (member == b.name)
                total = &(ThisItem().budgets.*b.total);
        QVERIFY(total);
        std::optional<shared::Number> limit;
        // Finds the Number whose control name, from app::ControlOf, equals the row's control; the
        // gate is keyed by Number.
        for (int n = 0; n < shared::NumberCount; ++n)
            if (control == QLatin1String(app::ControlOf(shared::Number(n))))
                limit = shared::Number(n);
        QVERIFY(limit);
        // Decimal controls use the decimal gate, so fractional limits are truncated as in the rows
        // above.
        auto gate = [&](qint64 size) {
            return decimal ? SizeBudgetGateDecimal(*limit, *total, size)
                           : SizeBudgetGate(*limit, *total, size);
        };

        // Group 0 of an item: its winner is charged.
        ThisItem().trialSize["rep"] = charged;
        ThisItem().trialSize["copy"] = charged;
        ThisGroup().bestMethod = winner;
        worker::MethodAssignment();
        QCOMPARE(*total, charged);

        // Group 1: at the limit passes, one byte over does not.
        EnterGroup(1);
        QVERIFY(gate(fits));
        QVERIFY(!gate(fits + 1));

        // The next item: the totals start again.
        StartItem();
        QCOMPARE(*total, 0);
        QVERIFY(gate(fits + 1));
    }

    // The real archiver on two small groups: compressible text and noise.
    // Every trial archive is gone afterwards, the winner holds the smallest
    // usable size, and the text is not stored as a plain copy.
    void realArchiverPicksSmallest()
    {
        // With launcher_ null, runs go to the real archiver, and cleanup's delete of null does
        // nothing.
        delete launcher_; // the real launcher from here on
        launcher_ = nullptr;
        // extractDir is set and its full path taken in one expression; the files are written
        // there.
        const QString work = FilePath(ThisItem().extractDir = "res/" + base_);
        QVERIFY(QDir().mkpath(work));
        QByteArray text;
        // Lines repeat every 977 values of i and the loop stops at 200000 bytes or more, which
        // gives highly compressible text.
        for (int i = 0; text.size() < 200000; ++i)
            text += "line " + QByteArray::number(i % 977) + " of a small repetitive text file\n";
        // 64 KiB of bytes from the top byte of a linear congruential step, which is expected not
        // to shrink.
        QByteArray noise(65536, 0);
        quint32 x = 12345;
        for (char& c : noise) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        for (auto [name, data] : {std::pair{"a.txt", text}, std::pair{"b.bin", noise}}) {
            QFile f(work + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        }
        ThisItem().absExtractDir = work;
        // Two groups, .TXT and .BIN. Good level runs all six fixed trials.
        ThisItem().groupExt = QStringList{".TXT", ".BIN"};
        Words().level = shared::Level::Good;
        ThisItem().repPrefix = "-m=rep:64mb";
        ThisItem().repL8192Prefix = "-m=rep:l8192:64mb";
        ThisItem().precompRepPrefix = "-m=rep:64mb";

        // A quick look whether this archiver can pack at all.
        EnterGroup(0);
        // Group 0's list holds the text mask; if Copy cannot even produce an archive, the archiver
        // is taken as unable to pack and the test is skipped.
        QVERIFY(platform::WriteTextLines(FilePath(ThisGroup().groupListFile), {work + "/*.TXT"}));
        worker::FixedTrials();
        if (ThisItem().trialSize["copy"] <= 0)
            QSKIP("res/arc cannot pack yet");

        const QStringList files = {"a.txt", "b.bin"};
        // Each group goes through probes, fixed trials, collection and selection in that order,
        // since each step reads what the one before left.
        for (int j = 0; j < 2; ++j) {
            EnterGroup(j);
            // masks carry the upper-cased extension; the files are lower case
            QVERIFY(platform::WriteTextLines(FilePath(ThisGroup().groupListFile),
                                             {work + "/*" + ThisItem().groupExt[j]}));
            worker::FilterProbes();
            worker::FixedTrials();
            worker::TrialCollection();
            worker::BestMethodSelection();
            // No trial archive survives the group.
            QVERIFY(TrialArchivesLeft().isEmpty());
            QVERIFY(ThisGroup().fastLzmaSize > 0);
            QVERIFY(ThisItem().trialSize["copy"] > 0);
            // bestSize must not exceed any usable candidate slot, that is, any slot above 0.
            for (std::string_view c : worker::CandidateOrder())
                if (ThisItem().trialSize[c] > 0)
                    QVERIFY2(ThisGroup().bestSize <= ThisItem().trialSize[c], c.data());
            QVERIFY(ThisGroup().bestSize > 0);
            worker::MethodAssignment();
            // Assignment marks the selected tag as won.
            QCOMPARE(ThisItem().methodWonFlag[ThisGroup().bestMethod.toStdString()], 1);
            // For the text group, the winner must not be the plain copy and must be under half of
            // Copy's size.
            if (j == 0) {
                QVERIFY2(ThisGroup().bestMethod != "copy", qPrintable(ThisGroup().bestMethod));
                QVERIFY(ThisGroup().bestSize < ThisItem().trialSize["copy"] / 2);
            } else {
                // noise does not shrink: the best is about its own size
                QVERIFY(ThisGroup().bestSize > noise.size() * 9 / 10);
            }
        }
    }
};

// Generates main(), which builds the application object and runs every private slot of
// GroupTrialsTest, with init and cleanup around each one.
QTEST_MAIN(GroupTrialsTest)
#include "tst_grouptrials_a.moc"
