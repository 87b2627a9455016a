/*
 * Packs the files that no method list claims, using a table of up to nine archiver runs, and keeps
 * the smallest result as the item's trial archive. The runs are first handed to PlanRuns for
 * side-by-side starting, then executed in table order. Both passes stop at the row marked last for
 * the current level. Afterwards every candidate archive is measured, a winner is chosen in tiers
 * that depend on the level, and the losers are deleted. The winner is renamed onto
 * ThisItem().trialArchive, or removed if it is empty. All results live in the shared ThisItem()
 * state.
 */
#include "trials/routines.h"
#include "trials/trialtables.h"

#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "run/sidebyside.h"
#include "shared/seams.h"
#include "shared/state.h"

using namespace shared;

namespace trials {
namespace {

// PPMD only while the whole item is within the PPMD limit.
bool PpmdWithinLimit()
{
    // The limit in megabytes times 1048576 gives bytes; for example, 256 becomes 268435456. The
    // qint64 cast happens before the multiplication, so limits above 2047 MB do not overflow int.
    return ThisItem().sourceSize <= qint64(shared::RunOptions().Count(shared::Number::PpmdLimitMb)) * 1048576;
}

// GRZip only while the last group's rep size fits the GRZip limit, alone and
// added to what the groups already charged to it.
bool GrzipWithinLimit()
{
    // The gate checks the rep trial size measured earlier against the GRZip limit and against the
    // grzip budget the groups have already used.
    return SizeBudgetGate(shared::Number::GrzipLimitMb, ThisItem().budgets.grzip,
                          ThisItem().trialSize["rep"]);
}

constexpr std::string_view Common = "{CommonArcSwitches}";
constexpr std::string_view SmallMemory = "-r -t -ep1 -di -lc64mb -ld128mb";
// The packing limit of SmallMemory, in megabytes, for the runs side by side.
constexpr int SmallPackingMb = 64;
// Any change to the -lc value in SmallMemory must also change SmallPackingMb, or the build fails
// here.
static_assert(SmallMemory.find("-lc64mb") != std::string_view::npos,
              "SmallPackingMb is the -lc of SmallMemory");
// Placeholders in braces are expanded by ExpandArgs when the arguments are built, so the thread
// words follow the options current at that moment.
constexpr std::string_view Thread = "{ThreadSwitch}";
constexpr std::string_view GrzipThread = "{GrzipThreadSwitch}";

// The remainder: everything no method list claims, packed nine ways. Run 2
// adds to run 1's archive with smaller memory; run 8 only stores.
// clang-format off
constexpr RemainderRun RemainderRuns[] = {
    // caption               suffix     -u     lead   -mc: switches                    memory       method                                                                                                              thread       off w/ CB4  gate              last at
    {"Additional test - 1", "_lzma",   false, "-mx", McSwitches::SizeFirst,        Common,      "",                                                                                                                 Thread,      false, nullptr,          {}},
    {"Additional test - 2", "_lzma",   true,  "-mx", McSwitches::SizeSecond,       SmallMemory, "",                                                                                                                 Thread,      false, nullptr,          Level::Fastest},
    {"Additional test - 3", "_ppmd",   false, "-mx", McSwitches::None,             Common,      "{RepPrefix}+{DictLzpHead}+tempfile+ppmd:{PpmdMem}:{PpmdOrder}",        Thread,      false, PpmdWithinLimit, {}},
    {"Additional test - 4", "_def",    false, "-mx", McSwitches::None,             Common,      "{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",                                      Thread,      false, nullptr,          Level::Fast},
    {"Additional test - 5", "_lzma2",  false, "-mx", McSwitches::ExeThenSizeFirst, Common,      "",                                                                                                                 Thread,      true,  nullptr,          {}},
    {"Additional test - 6", "_d4",     false, "-mx", McSwitches::None,             Common,      "{RepPrefix}+exe2+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",                                     Thread,      false, nullptr,          {}},
    {"Additional test - 7", "_bcj21",  false, "-mx", McSwitches::None,             Common,      "{RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m1:l2048:h15:a",          GrzipThread, false, GrzipWithinLimit, {}},
    {"Additional test - 8", "_bcj22",  false, "-m0", McSwitches::None,             Common,      "",                                                                                                                 Thread,      true,  nullptr,          {}},
    {"Additional test - 9", "_d3",     false, "-mx", McSwitches::None,             Common,      "{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize}",                                      Thread,      false, nullptr,          {}},
};
// clang-format on

// Every run leaves out the files the groups' method lists already claim.
// clang-format off
constexpr ExclusionRow Exclusions[] = {
    {"lzma",                         false},
    {"ppmd",                         false},
    {"wav7",                         false},
    {"d4w",                          false},
    {"bmp7",                         false},
    {"d3p",                          false},
    {"d4p",                          false},
    {"ppmd4",                        false},
    {"jpg7",                         false},
    {"def",                          false},
    {"lzma2",                        false},
    {"lzmamyx",                      false},
    {"lzma2myx",                     false},
    {"jpg72",                        false},
    {"lzma_rep_8192_dict_p_lzp",     true},
    {"ppmd32_rep_8192_dict_p_lzp",   true},
    {"d4",                           false},
    {"d3",                           false},
    {"ppmd10",                       false},
    {"ppmd12",                       false},
    {"ppmd16",                       false},
    {"ppmd24",                       false},
    {"ppmd20",                       false},
    {"ppmd28",                       false},
    {"rep_8192",                     true},
    {"rep_8192_dict",                true},
    {"rep_8192_dict_p_lzp",          true},
    {"grzip_m2",                     true},
    {"lzmahc4",                      false},
    {"bcj11",                        false},
    {"bcj12",                        false},
    {"bcj21",                        false},
    {"bcj22",                        false},
    {"d8",                           false},
    {"d16",                          false},
    {"d32",                          false},
    {"b2",                           false},
    {"copy",                         false},
    {"lz01",                         false},
    {"lz02",                         false},
    {"lz03",                         false},
    {"lz04",                         false},
    {"lz05",                         false},
    {"lz06",                         false},
    {"lz07",                         false},
    {"lz08",                         false},
    {"lz09",                         false},
    {"lz2",                          false},
    {"bt2",                          false},
    {"bt3",                          false},
    {"d2",                           false},
    {"mxg",                          false},
    {"mxge2",                        false},
    {"mxlz",                         false},
    {"mxlze2",                       false},
    {"mxg2",                         false},
    {"mxge",                         false},
    {"rep",                          false},
    {"knz_cm_bwts",                  false},
    {"mcm084_max",                   true},
    {"mcm084_high",                  true},
    {"mcm084_mid",                   true},
    {"mcm084_fast",                  true},
    {"mcm083_max",                   true},
    {"mcm083_high",                  true},
    {"mcm083_mid",                   true},
    {"mcm083_fast",                  true},
    {"exe_mcm084_max",               true},
    {"exe_mcm084_high",              true},
    {"exe_mcm084_mid",               true},
    {"exe_mcm084_fast",              true},
    {"exe_mcm083_max",               true},
    {"exe_mcm083_high",              true},
    {"exe_mcm083_mid",               true},
    {"exe_mcm083_fast",              true},
    {"lzp_L4",                       false},
    {"zpaq_m5",                      false},
    {"zpaq_m4",                      false},
    {"zpaq_m3",                      false},
    {"zpaq_m2",                      false},
    {"zpaq_m1",                      false},
    {"paq8px",                       false},
    {"lpaq8",                        false},
    {"fp8",                          false},
    {"razor",                        false},
    {"mm1_lzma",                     true},
    {"mm_lzma008",                   true},
    {"exe_razor",                    true},
    {"exe_tpaq",                     true},
    {"exe_tpaqx",                    true},
    {"exe_lpaq8",                    true},
    {"exe_paq8px",                   true},
    {"exe_fp8",                      true},
    {"exe_zpaq_m1",                  true},
    {"exe_zpaq_m2",                  true},
    {"exe_zpaq_m3",                  true},
    {"exe_zpaq_m4",                  true},
    {"exe_zpaq_m5",                  true},
};
// clang-format on

constexpr std::string_view MeasureOrder[] = {"lzma", "ppmd", "def", "lzma2", "d4", "d3", "bcj21", "bcj22"};

// clang-format off
constexpr ChoiceRow ChoiceOrder[] = {
    {"ppmd", 1}, {"def", 1},
    {"lzma2", 2}, {"d4", 2}, {"bcj21", 2}, {"d3", 2}, {"bcj22", 2},
};
// clang-format on

QString CandidateArchive(const QString& label) { return ThisItem().trialArchive + "_" + label; }

QStringList McArgs(McSwitches mc)
{
    // Maps a row's -mc choice to switches; ExeThenSizeFirst puts "-mc:exe/exe2" before the first
    // form of the size switches.
    switch (mc) {
    case McSwitches::None:
        return {};
    case McSwitches::SizeFirst:
        return SizeSwitches(SizeForm::First);
    case McSwitches::SizeSecond:
        return SizeSwitches(SizeForm::Second);
    case McSwitches::ExeThenSizeFirst:
        return QStringList{"-mc:exe/exe2"} + SizeSwitches(SizeForm::First);
    }
    // Reached only by an enum value that no case names; it adds no switches.
    return {};
}

QStringList RemainderArgs(const RemainderRun& run)
{
    // Builds the arguments in this order: "a", an optional "-u", the lead, the -mc switches,
    // memory, method, thread, the output archive, the exclusions, then the master list. For run 2
    // this gives "a -u -mx", the second size form, "-r -t -ep1 -di -lc64mb -ld128mb", the thread
    // word and "<trial>_lzma", followed by the exclusions.
    QStringList args{"a"};
    if (run.update)
        args << "-u";
    args << Text(run.lead);
    args += McArgs(run.mc);
    args += ExpandArgs(run.memory);
    // Rows with an empty method leave the choice to the lead preset and the -mc switches.
    if (!run.method.empty())
        args += ExpandArgs(run.method);
    // Runs 5 and 8 drop the thread switch while ManyLzmaThreads is on; every other row always
    // keeps it.
    if (!(run.threadOffWithManyLzmaThreads && shared::RunOptions().On(shared::Switch::ManyLzmaThreads)))
        args += ExpandArgs(run.thread);
    // Runs 1 and 2 share "_lzma", so run 2's "-u" adds to the archive run 1 wrote.
    args << ThisItem().trialArchive + Text(run.suffix);
    args += ExclusionArgs();
    args << "@" + ThisItem().masterListFile;
    return args;
}

// Whether a tier of candidates is tried: the first from "fast" up, the
// second from "normal" up.
bool TierTried(int tier)
{
    // Fastest tries no tier, Fast tries only tier 1, and every other level tries both.
    if (Words().level == Level::Fastest)
        return false;
    return tier == 1 || Words().level != Level::Fast;
}

} // namespace

std::span<const RemainderRun> RemainderRunTable() { return RemainderRuns; }
std::span<const ExclusionRow> ExclusionTable() { return Exclusions; }
std::span<const std::string_view> CandidateMeasureOrder() { return MeasureOrder; }
std::span<const ChoiceRow> CandidateChoiceOrder() { return ChoiceOrder; }

QStringList ExclusionArgs()
{
    // Rows flagged onlyWhenWon exclude their list only when that method won for the item; every
    // other row always adds its "-x@" list.
    QStringList args;
    for (const ExclusionRow& row : Exclusions)
        if (!row.onlyWhenWon || ThisItem().methodWonFlag[row.tag])
            args << "-x@" + ThisItem().methodListFile[row.tag];
    return args;
}

void RunAdditionalTests()
{
    std::vector<PlannedRun> planned;
    // The planning loop mirrors the run loop, including its break, so the plan covers exactly the
    // runs that follow. Only the SmallMemory row passes 64 as its packing memory; every other row
    // passes 0.
    for (const RemainderRun& run : RemainderRuns) {
        planned.push_back({RemainderArgs(run), ThisItem().trialArchive + Text(run.suffix), run.gate,
                           run.memory == SmallMemory ? SmallPackingMb : 0});
        // Ends the table after this row when its lastAtLevel matches; run 2 is last at Fastest and
        // run 4 at Fast.
        if (run.lastAtLevel == Words().level)
            break;
    }
    PlanRuns(planned);
    for (const RemainderRun& run : RemainderRuns) {
        ElapsedTimeUpdate();
        const QString caption = Text(run.caption);
        shared::RunProgress().Step(caption);
        shared::RunProgress().Trial(caption);
        const QStringList args = RemainderArgs(run);
        // The arguments are rebuilt the same way as in the plan, so OfferPlanned can pair this run
        // with its planned entry.
        OfferPlanned(args);
        // The row's gate goes with the run, so the PPMD and GRZip rows can be skipped when their
        // limits do not allow them.
        ExternalRun(ThisItem().arcExe, args, run.gate);
        if (run.lastAtLevel == Words().level)
            break;
    }
    // Runs that were planned but never reached are dropped here.
    DropEarlyRuns();

    // Every candidate is measured before any is deleted.
    for (std::string_view label : MeasureOrder)
        ThisItem().trialSize[label] = 0;
    for (std::string_view label : MeasureOrder)
        ThisItem().trialSize[label] = SizeOf(CandidateArchive(Text(label)));

    // lzma is the baseline, and a candidate replaces the current choice only when it is strictly
    // smaller and larger than zero. Example: lzma 1000, ppmd 900, def 950, lzma2 850 and d4 0.
    // Tier 1 picks ppmd at 900, and tier 2 then picks lzma2 at 850, while d4 is ignored. At Fast
    // the result stays ppmd.
    ThisItem().finalMethod = "lzma";
    ThisItem().finalSize = ThisItem().trialSize["lzma"];
    for (int tier : {1, 2}) {
        if (!TierTried(tier))
            continue;
        for (const ChoiceRow& row : ChoiceOrder) {
            const qint64 size = ThisItem().trialSize[row.label];
            // A size of zero means an empty or missing archive, which cannot win; on equal sizes
            // the earlier choice stays.
            if (row.tier == tier && size < ThisItem().finalSize && size > 0) {
                ThisItem().finalMethod = Text(row.label);
                ThisItem().finalSize = size;
            }
        }
    }
    // The choice now lives in finalMethod and finalSize, so the per-label sizes are cleared.
    for (std::string_view label : MeasureOrder)
        ThisItem().trialSize[label] = 0;

    // Every label other than the winner is deleted, whether or not its run produced a file.
    for (std::string_view label : MeasureOrder)
        if (ThisItem().finalMethod != Text(label))
            Remove(CandidateArchive(Text(label)));

    // An empty or missing winner is no archive to build on: the final check
    // run then packs the remainder instead.
    const QString winner = CandidateArchive(ThisItem().finalMethod);
    // Only a non-empty winner is renamed onto the trial archive; otherwise the winner's file is
    // deleted and no trial archive is left.
    if (ThisItem().finalSize > 0)
        platform::RenameNoReplace(FilePath(winner), FilePath(ThisItem().trialArchive));
    else
        Remove(winner);
}

} // namespace trials
