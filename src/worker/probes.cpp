// The first trials of an extension group: seven quick LZMA probes that tell
// which filters help this group's data, then the fixed trials whose sizes are
// candidates of the group's method and its size measures for the budgets.
#include "worker/grouptables.h"
#include "worker/phases.h"

#include "platform/filesystem.h"
#include "shared/externalrun.h"
#include "shared/seams.h"
#include "shared/state.h"

namespace worker {

bool GroupHasExtension()
{
    return shared::ThisGroup().groupIndex >= 0 && shared::ThisGroup().groupIndex < shared::ThisItem().groupExt.size() && !shared::ThisItem().groupExt[shared::ThisGroup().groupIndex].isEmpty();
}

namespace {

using shared::Measure;
using shared::TrialRow;
using shared::TrialRun;

// LZMA is always enabled in the window, but the probes still ask.
bool ProbeGate() { return GroupHasExtension() && shared::RunOptions().On(shared::Switch::Lzma); }
bool GateE() { return GroupHasExtension(); }

// What a probe does with the size of its archive (at least 1 byte).
enum class ProbeEffect { Plain, Mm, MmC1, MmLc8, Delta, Dict, Exe2 };

void ApplyProbe(ProbeEffect effect, qint64 size);

// A probe's verdict, after its run: a missing or empty archive tells
// nothing (no size, no flag, and the file stays for the trial collection);
// otherwise the size is taken and the archive goes.
template <ProbeEffect effect>
void Probe(const TrialRow& row)
{
    const QString archive = shared::FilePath(shared::ThisGroup().extTrialArchive[row.run.tag]);
    const qint64 size = platform::FileSize(archive);
    if (size < 1)
        return;
    ApplyProbe(effect, size);
    platform::DeleteFile(archive);
    shared::Pause(100);
}

// The mm variants are only worth a run when mm helped at all.
bool MmHelps() { return shared::ThisGroup().mmHelps; }

// The "REP L8192" trials: not at "fast" and "normal".
bool FromGood()
{
    return shared::Words().level != shared::Level::Fast && shared::Words().level != shared::Level::Normal;
}

// Every probe writes the lzma trial's archive and measures it itself.
// clang-format off
#define PROBE(caption, suffix) \
    TrialRun{caption, "lzma", \
             "a {CommonArcSwitches} {RepPrefix}" suffix " {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}", \
             ProbeGate, Measure::None}
// clang-format on

// clang-format off
constexpr TrialRow Probes[] = {
    {.run = PROBE("Test fast LZMA",          "+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"),           .after = Probe<ProbeEffect::Plain>},
    {.run = PROBE("Test fast LZMA + MM",     "+mm+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"),        .after = Probe<ProbeEffect::Mm>},
    {.run = PROBE("Test fast LZMA + MM-1",   "+mm:c1+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"),     .when = MmHelps, .after = Probe<ProbeEffect::MmC1>},
    {.run = PROBE("Test fast LZMA + MM-008", "+mm+lzma:a0:bt4:mc1:lc8:lp0:pb0:d1mb:fb5"),        .when = MmHelps, .after = Probe<ProbeEffect::MmLc8>},
    {.run = PROBE("Test fast LZMA + Delta",  "+delta+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"),     .after = Probe<ProbeEffect::Delta>},
    {.run = PROBE("Test fast LZMA + Dict",   "+dict:b1mb+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"), .after = Probe<ProbeEffect::Dict>},
    {.run = PROBE("Test fast LZMA + EXE2",   "+exe2+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"),      .after = Probe<ProbeEffect::Exe2>},
};
// clang-format on
#undef PROBE

// The repetition head stands in place of the lead switch, except for lzp.
// clang-format off
constexpr TrialRow Fixed[] = {
    {{"Copy", "copy",
      "a -m0 {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}},
    {{"REP", "rep",
      "a {RepPrefix} {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}},
    {.run = {"REP L8192", "rep_8192",
      "a {RepL8192Prefix} {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}, .when = FromGood},
    {.run = {"REP L8192 + Dict", "rep_8192_dict",
      "a {RepL8192Prefix}+dict:b128mb {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}, .when = FromGood},
    {.run = {"REP L8192 + Dict-p + LZP", "rep_8192_dict_p_lzp",
      "a {RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}, .when = FromGood},
    {{"lzp (L16)", "lzp_L4",
      "a -mx {CommonArcSwitches} {PrecompRepPrefix}+lzp:64mb:l16:h18 {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}},
};
// clang-format on

void ApplyProbe(ProbeEffect effect, qint64 size)
{
    using namespace shared;
    switch (effect) {
    case ProbeEffect::Plain:
        ThisGroup().fastLzmaSize = size;
        break;
    case ProbeEffect::Mm:
        ThisGroup().mmSize = size;
        if (size < ThisGroup().fastLzmaSize)
            ThisGroup().mmHelps = true;
        break;
    case ProbeEffect::MmC1:
        ThisGroup().mmC1Size = size;
        if (size < ThisGroup().mmSize)
            ThisGroup().mmC1Better = true;
        break;
    case ProbeEffect::MmLc8:
        if (size < ThisGroup().mmSize && size < ThisGroup().mmC1Size)
            ThisGroup().mmLc8Better = true;
        break;
    case ProbeEffect::Delta:
        if (size < ThisGroup().fastLzmaSize)
            ThisGroup().deltaHelps = true;
        break;
    case ProbeEffect::Dict:
        if (size < ThisGroup().fastLzmaSize)
            ThisGroup().dictHelps = true;
        break;
    case ProbeEffect::Exe2:
        if (size < ThisGroup().fastLzmaSize)
            ThisGroup().exe2Helps = true;
        break;
    }
}

} // namespace

std::span<const TrialRow> ProbeTable() { return Probes; }
std::span<const TrialRow> FixedTrialTable() { return Fixed; }

} // namespace worker

void FilterProbes() { shared::RunTrialRows(worker::ProbeTable()); }

void FixedTrials()
{
    shared::ElapsedTimeUpdate();
    shared::RunTrialRows(worker::FixedTrialTable());
}
