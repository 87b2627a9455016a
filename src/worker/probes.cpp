// The first trials of an extension group: seven quick LZMA probes that tell
// which filters help this group's data, then the fixed trials whose sizes are
// candidates of the group's method and its size measures for the budgets.
#include "worker/grouptables.h"
#include "worker/phases.h"

#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "shared/arcargs.h"
#include "shared/seams.h"
#include "shared/state.h"

namespace worker {

bool GroupHasExtension()
{
    return shared::ThisGroup().groupIndex >= 0 &&
           shared::ThisGroup().groupIndex < shared::ThisItem().groupExt.size() &&
           !shared::ThisItem().groupExt[shared::ThisGroup().groupIndex].isEmpty();
}

namespace {

// Each row packs the group's list into its trial archive.
using Arc = shared::Arc<shared::Runs::GroupTrial>;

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
constexpr TrialRun ProbeRun(std::string_view caption, std::string_view args)
{
    return {caption, "lzma", args, ProbeGate, Measure::None};
}

// clang-format off
constexpr TrialRow Probes[] = {
    {.run = ProbeRun("Test fast LZMA",          Arc::Plain<"{RepPrefix}+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5">),           .after = Probe<ProbeEffect::Plain>},
    {.run = ProbeRun("Test fast LZMA + MM",     Arc::Plain<"{RepPrefix}+mm+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5">),        .after = Probe<ProbeEffect::Mm>},
    {.run = ProbeRun("Test fast LZMA + MM-1",   Arc::Plain<"{RepPrefix}+mm:c1+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5">),     .when = MmHelps, .after = Probe<ProbeEffect::MmC1>},
    {.run = ProbeRun("Test fast LZMA + MM-008", Arc::Plain<"{RepPrefix}+mm+lzma:a0:bt4:mc1:lc8:lp0:pb0:d1mb:fb5">),        .when = MmHelps, .after = Probe<ProbeEffect::MmLc8>},
    {.run = ProbeRun("Test fast LZMA + Delta",  Arc::Plain<"{RepPrefix}+delta+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5">),     .after = Probe<ProbeEffect::Delta>},
    {.run = ProbeRun("Test fast LZMA + Dict",   Arc::Plain<"{RepPrefix}+dict:b1mb+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5">), .after = Probe<ProbeEffect::Dict>},
    {.run = ProbeRun("Test fast LZMA + EXE2",   Arc::Plain<"{RepPrefix}+exe2+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5">),      .after = Probe<ProbeEffect::Exe2>},
};
// clang-format on

// The repetition head stands in place of the lead switch, except for lzp.
// clang-format off
constexpr TrialRow Fixed[] = {
    {{"Copy", "copy",
      Arc::Stored,
      GateE, Measure::IfZeroMinOne}},
    {{"REP", "rep",
      Arc::Head<"{RepPrefix}">,
      GateE, Measure::IfZeroMinOne}},
    {.run = {"REP L8192", "rep_8192",
      Arc::Head<"{RepL8192Prefix}">,
      GateE, Measure::IfZeroMinOne}, .when = FromGood},
    {.run = {"REP L8192 + Dict", "rep_8192_dict",
      Arc::Head<"{RepL8192Prefix}+dict:b128mb">,
      GateE, Measure::IfZeroMinOne}, .when = FromGood},
    {.run = {"REP L8192 + Dict-p + LZP", "rep_8192_dict_p_lzp",
      Arc::Head<"{RepL8192Prefix}+dict:p:b128mb+lzp:l305:h18:b256mb">,
      GateE, Measure::IfZeroMinOne}, .when = FromGood},
    {{"lzp (L16)", "lzp_L4",
      Arc::Mx<"{PrecompRepPrefix}+lzp:64mb:l16:h18">,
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

void FilterProbes() { shared::RunTrialRows(worker::ProbeTable()); }

void FixedTrials()
{
    shared::ElapsedTimeUpdate();
    shared::RunTrialRows(worker::FixedTrialTable());
}

} // namespace worker
