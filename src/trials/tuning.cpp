#include "trials/routines.h"
#include "trials/trialtables.h"

#include "run/externalrun.h"
#include "shared/seams.h"
#include "shared/settingwords.h"
#include "shared/state.h"

using namespace shared;

namespace trials {
namespace {

// The user's own word size is measured by the delta steps and never run again;
// the three middle sizes only from "good" on.
bool NotFb64() { return Words().lzmaWordSize != QLatin1String("fb64"); }
bool NotFb273() { return Words().lzmaWordSize != QLatin1String("fb273"); }
bool GoodNotFb128() { return ThisLevel().goodOrHigher && Words().lzmaWordSize != QLatin1String("fb128"); }
bool GoodNotFb192() { return ThisLevel().goodOrHigher && Words().lzmaWordSize != QLatin1String("fb192"); }
bool GoodNotFb256() { return ThisLevel().goodOrHigher && Words().lzmaWordSize != QLatin1String("fb256"); }
bool MatchCyclesAllowed() { return ThisLevel().goodOrHigher && ThisLevel().mc1000; }

// The steps of the three tuning sets, each set's steps together in its order:
// the two delta steps, the five word sizes, and for lzma match cycles 1000.
// clang-format off
constexpr TuneStep Steps[] = {
    // set    suffix             with delta                                                                             without delta                                                                    word      gate
    // the lzma list: the delta filter at the user's word size, the word sizes
    // under the delta choice, then match cycles 1000 with both settled
    {"lzma",  "_swlz.arc",       "{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",         "{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",   "",       nullptr},
    {"lzma",  "_swlz_noqs.arc",  "{RepPrefix}+exe+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",               "{RepPrefix}+exe+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",         "",       nullptr},
    {"lzma",  "_64.arc",         "{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:fb64",                   "{RepPrefix}+exe+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:fb64",                   "fb64",   NotFb64},
    {"lzma",  "_273.arc",        "{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:fb273",                  "{RepPrefix}+exe+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:fb273",                  "fb273",  NotFb273},
    {"lzma",  "_128.arc",        "{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:fb128",                  "{RepPrefix}+exe+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:fb128",                  "fb128",  GoodNotFb128},
    {"lzma",  "_192.arc",        "{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:fb192",                  "{RepPrefix}+exe+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:fb192",                  "fb192",  GoodNotFb192},
    {"lzma",  "_256.arc",        "{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:fb256",                  "{RepPrefix}+exe+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:fb256",                  "fb256",  GoodNotFb256},
    {"lzma",  "_mc1000.arc",     "{RepPrefix}+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaBestWordSize}:mc1000",  "{RepPrefix}+exe+lzma:a1:bt4:mc1000:lc3:lp0:pb2:{LzmaDict}:{LzmaBestWordSize}",  "",       MatchCyclesAllowed},

    // the executable group's lzma behind "exe"; "fb273" is tried first
    {"lz2",   "_swlz.arc",       "{RepPrefix}+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",             "{RepPrefix}+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",       "",       nullptr},
    {"lz2",   "_swlz_noqs.arc",  "{RepPrefix}+exe+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",                   "{RepPrefix}+exe+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",             "",       nullptr},
    {"lz2",   "_273.arc",        "{RepPrefix}+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb273",                      "{RepPrefix}+exe+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb273",                      "fb273",  NotFb273},
    {"lz2",   "_64.arc",         "{RepPrefix}+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb64",                       "{RepPrefix}+exe+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb64",                       "fb64",   NotFb64},
    {"lz2",   "_128.arc",        "{RepPrefix}+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb128",                      "{RepPrefix}+exe+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb128",                      "fb128",  GoodNotFb128},
    {"lz2",   "_192.arc",        "{RepPrefix}+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb192",                      "{RepPrefix}+exe+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb192",                      "fb192",  GoodNotFb192},
    {"lz2",   "_256.arc",        "{RepPrefix}+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb256",                      "{RepPrefix}+exe+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb256",                      "fb256",  GoodNotFb256},

    // the same behind "exe2"
    {"lz02",  "_swlz.arc",       "{RepPrefix}+exe2+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",            "{RepPrefix}+exe2+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",      "",       nullptr},
    {"lz02",  "_swlz_noqs.arc",  "{RepPrefix}+exe2+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",                  "{RepPrefix}+exe2+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",            "",       nullptr},
    {"lz02",  "_273.arc",        "{RepPrefix}+exe2+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb273",                     "{RepPrefix}+exe2+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb273",                     "fb273",  NotFb273},
    {"lz02",  "_64.arc",         "{RepPrefix}+exe2+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb64",                      "{RepPrefix}+exe2+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb64",                      "fb64",   NotFb64},
    {"lz02",  "_128.arc",        "{RepPrefix}+exe2+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb128",                     "{RepPrefix}+exe2+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb128",                     "fb128",  GoodNotFb128},
    {"lz02",  "_192.arc",        "{RepPrefix}+exe2+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb192",                     "{RepPrefix}+exe2+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb192",                     "fb192",  GoodNotFb192},
    {"lz02",  "_256.arc",        "{RepPrefix}+exe2+delta+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb256",                     "{RepPrefix}+exe2+lzma:a1:bt4:lc3:lp0:pb2:{LzmaDict}:fb256",                     "fb256",  GoodNotFb256},
};
// clang-format on

// A set's steps: its rows of Steps.
constexpr std::span<const TuneStep> StepsOf(std::string_view tag)
{
    size_t first = 0;
    while (first < std::size(Steps) && Steps[first].set != tag)
        ++first;
    size_t end = first;
    while (end < std::size(Steps) && Steps[end].set == tag)
        ++end;
    return std::span<const TuneStep>(Steps).subspan(first, end - first);
}

// Executable archives under 107 bytes are taken for failed runs.
// clang-format off
const TuneSet Sets[] = {
    // tag    delta word               best word size                  step text                         steps            accept above  wait for .tmp
    {"lzma", &ItemState::lzmaDeltaOn, &ItemState::lzmaBestWordSize, "Additional test - %1/8",        StepsOf("lzma"), 0,   false},
    {"lz2",  &ItemState::lz2DeltaOn,  &ItemState::lz2BestWordSize,  "Additional test - %1/7 (EXE2)", StepsOf("lz2"),  106, true},
    {"lz02", &ItemState::lz02DeltaOn, &ItemState::lz02BestWordSize, "Additional test - %1/7 (EXE3)", StepsOf("lz02"), 106, true},
};
// clang-format on
const TuneSet& LzmaSet = Sets[0];
const TuneSet& Lz2Set = Sets[1];
const TuneSet& Lz02Set = Sets[2];
static_assert(StepsOf("lzma").size() == 8 && StepsOf("lz2").size() == 7 && StepsOf("lz02").size() == 7);

constexpr size_t DeltaSteps = 2;
constexpr size_t WordSteps = 5;

QString StepArchive(const TuneStep& step) { return ThisItem().trialArchive + Text(step.suffix); }

// Caption, arguments, the run under the step's condition, the time.
void RunStep(const TuneSet& set, size_t index)
{
    const TuneStep& step = set.steps[index];
    shared::RunProgress().Step(Text(set.captionFormat).arg(index + 1));
    shared::RunProgress().Trial(QStringLiteral("1/1"));
    QStringList args{"a", "-mx"};
    args += ExpandArgs("{CommonArcSwitches}");
    args += ExpandArgs(ThisItem().*set.deltaOn ? step.methodDelta : step.methodNoDelta);
    args += ExpandArgs("{ThreadSwitch}");
    args << StepArchive(step);
    args << "@" + ThisItem().methodListFile[set.tag];
    ExternalRun(ThisItem().arcExe, args, step.gate);
    ElapsedTimeUpdate();
}

// Measures a candidate and deletes it; true when it beats the best so far.
bool Judge(const TuneSet& set, const TuneStep& step, qint64* best)
{
    const qint64 size = SizeOf(StepArchive(step));
    Remove(StepArchive(step));
    if (size < *best && size > set.acceptAbove) {
        *best = size;
        return true;
    }
    return false;
}

// The runs have all been waited for, so the archiver's working files should
// be gone; one left behind by a stopped archiver is waited for only a while.
void WaitForWorkingFiles(const TuneSet& set)
{
    Pause(200);
    const QString text = Text(set.captionFormat).arg(set.steps.size()) + " - compress";
    int rounds = 0;
    for (size_t i = DeltaSteps; i < DeltaSteps + 4; ++i) {
        const QString working = StepArchive(set.steps[i]) + ".tmp";
        while (SizeOf(working) >= 0 && rounds < WorkingFileRounds) {
            for (const char* dots : {".", "..", "..."}) {
                shared::RunProgress().Trial(text + dots);
                Pause(200);
            }
            ElapsedTimeUpdate();
            ++rounds;
        }
    }
}

} // namespace

const TuneSet& TuneSetLzma() { return LzmaSet; }
const TuneSet& TuneSetLz2() { return Lz2Set; }
const TuneSet& TuneSetLz02() { return Lz02Set; }

void RunTuneSet(const TuneSet& set)
{
    const bool matchCycles = set.steps.size() > DeltaSteps + WordSteps;
    ThisItem().*set.bestWordSize = Words().lzmaWordSize;
    if (matchCycles)
        ThisItem().lzmaMatchCycles = "mc0";
    if (!(ThisItem().methodWonFlag[set.tag] && ThisLevel().normalOrHigher))
        return;

    // Delta filter on or off, at the user's word size. The first archive is
    // the baseline whatever its size.
    for (size_t i = 0; i < DeltaSteps; ++i)
        RunStep(set, i);
    ThisItem().*set.deltaOn = true;
    ThisItem().*set.bestWordSize = Words().lzmaWordSize;
    qint64 best = SizeOf(StepArchive(set.steps[0]));
    Remove(StepArchive(set.steps[0]));
    if (Judge(set, set.steps[1], &best))
        ThisItem().*set.deltaOn = false;

    // Word sizes under the delta choice; a tie keeps the earlier.
    for (size_t i = DeltaSteps; i < DeltaSteps + WordSteps; ++i)
        RunStep(set, i);
    if (set.waitForWorkingFiles)
        WaitForWorkingFiles(set);
    for (size_t i = DeltaSteps; i < DeltaSteps + WordSteps; ++i)
        if (Judge(set, set.steps[i], &best))
            ThisItem().*set.bestWordSize = Text(set.steps[i].word);

    if (!matchCycles)
        return;
    const size_t last = DeltaSteps + WordSteps;
    RunStep(set, last);
    if (Judge(set, set.steps[last], &best))
        ThisItem().lzmaMatchCycles = "mc1000";
}

void TuneExeGroupLz2(int) { trials::RunTuneSet(trials::Lz2Set); }
void TuneExeGroupLz02(int) { trials::RunTuneSet(trials::Lz02Set); }
void TuneLzmaGroup(int) { trials::RunTuneSet(trials::LzmaSet); }

} // namespace trials
