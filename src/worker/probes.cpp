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
using shared::TrialRun;

// LZMA is always enabled in the window, but the probes still ask.
bool ProbeGate() { return GroupHasExtension() && shared::RunOptions().On(shared::Switch::Lzma); }
bool GateE() { return GroupHasExtension(); }

// Every probe writes the lzma trial's archive and measures it itself.
// clang-format off
#define PROBE(caption, suffix) \
    TrialRun{caption, "lzma", \
             "a {CommonArcSwitches} {RepPrefix}" suffix " {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}", \
             ProbeGate, Measure::None}
// clang-format on

// clang-format off
constexpr ProbeRow Probes[] = {
    {PROBE("Test fast LZMA",          "+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"),         false, ProbeEffect::Plain},
    {PROBE("Test fast LZMA + MM",     "+mm+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"),      false, ProbeEffect::Mm},
    {PROBE("Test fast LZMA + MM-1",   "+mm:c1+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"),   true,  ProbeEffect::MmC1},
    {PROBE("Test fast LZMA + MM-008", "+mm+lzma:a0:bt4:mc1:lc8:lp0:pb0:d1mb:fb5"),      true,  ProbeEffect::MmLc8},
    {PROBE("Test fast LZMA + Delta",  "+delta+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"),   false, ProbeEffect::Delta},
    {PROBE("Test fast LZMA + Dict",   "+dict:b1mb+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"), false, ProbeEffect::Dict},
    {PROBE("Test fast LZMA + EXE2",   "+exe2+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5"),    false, ProbeEffect::Exe2},
};
// clang-format on
#undef PROBE

// The repetition head stands in place of the lead switch, except for lzp.
// clang-format off
constexpr FixedRow Fixed[] = {
    {{"Copy", "copy",
      "a -m0 {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}, false},
    {{"REP", "rep",
      "a {RepPrefix} {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}, false},
    {{"REP L8192", "rep_8192",
      "a {RepL8192Prefix} {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}, true},
    {{"REP L8192 + Dict", "rep_8192_dict",
      "a {RepL8192Prefix}+dict:b128mb {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}, true},
    {{"REP L8192 + Dict-p + LZP", "rep_8192_dict_p_lzp",
      "a {RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}, true},
    {{"lzp (L16)", "lzp_L4",
      "a -mx {CommonArcSwitches} {PrecompRepPrefix}+lzp:64mb:l16:h18 {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}",
      GateE, Measure::IfZeroMinOne}, false},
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

std::span<const ProbeRow> ProbeTable() { return Probes; }
std::span<const FixedRow> FixedTrialTable() { return Fixed; }

} // namespace worker

void FilterProbes()
{
    using namespace worker;
    for (const ProbeRow& probe : Probes) {
        // The mm variants are only worth a run when mm helped at all.
        if (probe.onlyWhenMmHelps && !shared::ThisGroup().mmHelps)
            continue;
        shared::RunTrialRow(probe.run);
        // A missing or empty archive tells nothing: no size, no flag, and the
        // file stays for the trial collection.
        const QString archive = shared::FilePath(shared::ThisGroup().extTrialArchive[probe.run.tag]);
        const qint64 size = platform::FileSize(archive);
        if (size < 1)
            continue;
        ApplyProbe(probe.effect, size);
        platform::DeleteFile(archive);
        shared::Pause(100);
    }
}

void FixedTrials()
{
    using namespace worker;
    shared::ElapsedTimeUpdate();
    bool levelTested = false;
    bool skipL8192 = false;
    for (const FixedRow& row : Fixed) {
        if (row.fromGood) {
            if (!levelTested) {
                skipL8192 = shared::Words().level == shared::Level::Fast ||
                            shared::Words().level == shared::Level::Normal;
                levelTested = true;
            }
            if (skipL8192)
                continue;
        }
        shared::RunTrialRow(row.run);
    }
}
