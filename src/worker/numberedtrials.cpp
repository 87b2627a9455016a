// The numbered trials "1 / " to "6 / " of an extension group, the extra
// trials for images, audio-like data and raw photos, the slot marks that keep
// a few later methods from winning some kinds of files, and the MM filters.
#include "worker/laddertrials.h"
#include "worker/phases.h"

#include "run/captions.h"
#include "run/externalrun.h"
#include "shared/arcargs.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <array>

namespace worker {
namespace {

// Each row packs the group's list into its trial archive.
using Arc = shared::Arc<shared::Runs::GroupTrial>;

using namespace shared;

bool Lzma() { return shared::RunOptions().On(shared::Switch::Lzma); }

constexpr Measure M1 = Measure::IfZeroMinOne;

// clang-format off
constexpr auto FirstTable = Numbered<"{TrialTotal}">(1, std::to_array<TrialRow>({
    {{NextNumber, "ppmd",    Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+ppmd:{PpmdMem}:{PpmdOrder}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()); }, M1}},
    {{NextNumber, "lzma",    Arc::Mx<"{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}">,
      [] { return GroupHasExtension() && Lzma(); }, M1}},
    // FreeArc's own -mx method, with PPMD and GRZip swapped out for what
    // their budgets no longer allow on the stored size; one variant runs.
    {{NextNumber, "lzmamyx", Arc::Mx<"">,
      [] { return GroupHasExtension() && Lzma() && PpmdBudget(CopySize()) && GrzipBudget(CopySize()); }, M1}},
    {{"",                 "mxg",     Arc::Switches<"-mc:ppmd/grzip:m1">,
      [] { return GroupHasExtension() && Lzma() && !PpmdBudget(CopySize()) && GrzipBudget(CopySize()); }, M1}},
    {{"",                 "mxg2",    Arc::Switches<"-mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize}">,
      [] { return GroupHasExtension() && Lzma() && PpmdBudget(CopySize()) && !GrzipBudget(CopySize()); }, M1}},
    {{"",                 "mxlz",    Arc::Switches<"-mc:ppmd/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize} -mc:grzip/lzma:bt4:a1:mc0:{LzmaDict}:{LzmaWordSize}">,
      [] { return GroupHasExtension() && Lzma() && !PpmdBudget(CopySize()) && !GrzipBudget(CopySize()); }, M1}},
}));
// clang-format on

// clang-format off
constexpr auto SecondTable = Numbered<"{TrialTotal}">(After(FirstTable), std::to_array<TrialRow>({
    {{NextNumber, "def",   Arc::Mx<"{RepPrefix}+{DictLzpHead}+tempfile+grzip:8mb:m1:l2048:h15:a">,
      [] { return GroupHasExtension() && GrzipBudget(RepSize()); }, M1}},
    {{NextNumber, "jpg7",  Arc::Mx<"{RepPrefix}+exe+delta+lzma:a1:bt4:mc0:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize}">,
      &GroupHasExtension, M1}},
    {{NextNumber, "lzma2", Arc::Mx<"{RepPrefix}+exe2+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}">,
      [] { return GroupHasExtension() && (ThisGroup().exe2Helps || ThisGroup().deltaHelps); }, M1}},
}));
// clang-format on

// Images: delta before PPMD, MM before GRZip, exe+delta before LZMA.
// clang-format off
const auto ImageTable = std::to_array<TrialRow>({
    {{"filter - 1 / 3", "d3p",  Arc::Mx<"{RepPrefix}+delta+tempfile+{DictLzpHead}+tempfile+ppmd:{PpmdMem}:{PpmdOrder}">,
      [] { return GroupHasExtension() && PpmdBudget(RepSize()) && ThisGroup().deltaHelps; }, M1}},
    {{"filter - 2 / 3", "d3",   Arc::Mx<"{RepPrefix}+mm+lzp:256mb:92%:145:h23:d1mb+tempfile+grzip:8mb:m1:l2048:h15:a">,
      [] { return GroupHasExtension() && GrzipBudget(RepSize()) && ThisGroup().mmHelps; }, M1},
     PauseFirstTiming},
    {{"filter - 3 / 3", "bmp7", Arc::Mx<"{RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:mc0:lc5:lp0:pb0:{LzmaDict}:{LzmaWordSize}">,
      &GroupHasExtension, M1}},
});
// clang-format on

// Audio-like data: the archive settles before it is measured; no archive
// gives -1 at once.
// clang-format off
const auto AudioTable = std::to_array<TrialRow>({
    {{"filter2 - 1 / 2", "wav7", Arc::Mx<"{RepPrefix}+tta:m3">,
      &GroupHasExtension, Measure::IfZero, 0},
     Settle200Timing},
    {{"filter2 - 2 / 2", "d4w",  Arc::Mx<"{RepPrefix}+exe+delta+tempfile+lzma:a1:bt4:mc0:lc0:lp1:pb2:{LzmaDict}:{LzmaWordSize}">,
      &GroupHasExtension, Measure::IfZero, 0},
     Settle200Timing},
});
// clang-format on

// Raw photos. A group in the list always has an extension.
// clang-format off
const auto RawPhotoTable = std::to_array<TrialRow>({
    {{"filter - 1 / 1", "d4p", Arc::Mx<"{RepPrefix}+mm+delta+{DictLzpHead}+tempfile+ppmd:o4:{PpmdMem}">,
      [] { return PpmdBudget(RepSize()); }, Measure::IfZero}},
});
// clang-format on

// The MM filter in the forms its probes found better.
// clang-format off
const auto MmTable = std::to_array<TrialRow>({
    {{"filter - MM-1",   "mm1_lzma",   Arc::Mx<"{RepPrefix}+mm:c1+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}">,
      [] { return GroupHasExtension() && ThisGroup().mmC1Better; }, M1}},
    {{"filter - MM-008", "mm_lzma008", Arc::Mx<"{RepPrefix}+mm+tempfile+lzma:a1:bt4:mc0:lc8:lp0:pb0:{LzmaDict}:{LzmaWordSize}">,
      [] { return GroupHasExtension() && ThisGroup().mmLc8Better; }, M1}},
});
// clang-format on

// clang-format off
constexpr auto Images = std::to_array<std::string_view>({
    ".BMP", ".TIFF", ".TIF", ".TGA", ".WBM", ".WBMP", ".PGM", ".PNM", ".PPM", ".DNG", ".KDC",
    ".MEF", ".NEF", ".ARW", ".PAM", ".GIF", ".ICO", ".COL", ".SHW", ".AXCT", ".PST",
});
// clang-format on

// clang-format off
constexpr auto AudioLike = std::to_array<std::string_view>({
    ".WAV", ".WAVE", ".PCM", ".AIF", ".AIFF", ".AU", ".SND", ".XAC", ".IFF", ".VOC",
    ".PAF", ".SD2", ".CAF", ".W64", ".DFF", ".DSF", ".AFC", ".WMF", ".PSET", ".VOUCHER",
    ".BDMV", ".EMF", ".CNV", ".CCF", ".DDS", ".ICO", ".TVR", ".CUR", ".ICC", ".SDKMESH",
    ".LIB", ".TLB", ".XLS", ".SPX", ".BFC", ".ICM", ".TTF", ".AU", ".AIFC", ".SHP",
    ".VLPSET", ".PDB", ".HYB", ".JSON", ".ADM", ".SMF", ".AMM", ".GTT", ".PFM", ".MMM",
    ".FCH",
});
// clang-format on

// clang-format off
constexpr auto RawPhotos = std::to_array<std::string_view>({
    ".DNG", ".RAF", ".SR2", ".RAW", ".MRW", ".PAL", ".SPX",
});
// clang-format on

constexpr auto D4Discard = std::to_array<std::string_view>({".ICO", ".CNV"});

// clang-format off
constexpr auto D8Discard = std::to_array<std::string_view>({
    ".SHX", ".ICC", ".MAPPING", ".SPX", ".ICM",
});
// clang-format on

// clang-format off
constexpr auto ExecutableLike = std::to_array<std::string_view>({
    ".APL", ".BPL", ".BVF", ".DNT", ".EFI", ".ELL", ".FIO", ".FMT", ".FPI", ".FX",
    ".FZ", ".HFPL", ".IZP", ".LMD", ".MIR", ".NODE", ".OFX", ".PST", ".PVP", ".PRJVE",
    ".RWS", ".SPX", ".SVP", ".TAG", ".UCP", ".UPI", ".USP", ".VDF", ".GC", ".COM",
    ".CPL", ".NEXE", ".R0", ".SO", ".XNP", ".FLT", ".INS", ".WCX", ".WCX64", ".WDX",
    ".PYD", ".AX", ".QTS", ".QTX", ".DRV", ".UWLX", ".UWFX", ".UWDX", ".DLL64", ".LLD",
    ".WDX64", ".WFX", ".WFX64", ".WLX", ".WLX64", ".API", ".RW2", ".MSI", ".APE", ".W9X",
    ".WNT", ".8BF", ".LDR", ".BIN", ".ACM", ".TLB", ".MEM", ".SCR", ".UNP", ".ELL",
    ".WAV", ".TX", ".PIG", ".DDS", ".DYLIB", ".DBX", ".DL", ".AMD64",
});
// clang-format on

// A later trial of the tag still runs, but its size is not recorded.
struct SlotMark {
    std::span<const std::string_view> list;
    std::string_view tag;
};

// clang-format off
const std::array<SlotMark, 3> SlotMarks = {{
    {D4Discard,      "d4"},
    {D8Discard,      "d8"},
    {ExecutableLike, "bcj21"},
}};
// clang-format on

} // namespace

std::span<const shared::TrialRow> NumberedFirstTable() { return FirstTable; }
std::span<const shared::TrialRow> NumberedSecondTable() { return SecondTable; }
std::span<const shared::TrialRow> ImageFilterTable() { return ImageTable; }
std::span<const shared::TrialRow> AudioLikeFilterTable() { return AudioTable; }
std::span<const shared::TrialRow> RawPhotoFilterTable() { return RawPhotoTable; }
std::span<const shared::TrialRow> MmFilterTable() { return MmTable; }

std::span<const std::string_view> ImageExtensions() { return Images; }
std::span<const std::string_view> AudioLikeExtensions() { return AudioLike; }
std::span<const std::string_view> RawPhotoExtensions() { return RawPhotos; }
std::span<const std::string_view> D4DiscardExtensions() { return D4Discard; }
std::span<const std::string_view> D8DiscardExtensions() { return D8Discard; }
std::span<const std::string_view> ExecutableLikeExtensions() { return ExecutableLike; }

void NumberedTrialsFirst() { shared::RunTrialRows(worker::NumberedFirstTable()); }

void NumberedTrialsSecond()
{
    using namespace worker;
    using shared::ElapsedTimeUpdate;

    shared::RunTrialRows(NumberedSecondTable());
    if (GroupExtIn(ImageExtensions()))
        shared::RunTrialRows(ImageFilterTable());
    if (GroupExtIn(AudioLikeExtensions())) {
        ElapsedTimeUpdate();
        shared::RunTrialRows(AudioLikeFilterTable());
    }
    ElapsedTimeUpdate();
    if (GroupExtIn(RawPhotoExtensions()))
        shared::RunTrialRows(RawPhotoFilterTable());
    ElapsedTimeUpdate();
    for (const SlotMark& mark : SlotMarks)
        if (GroupExtIn(mark.list) && shared::ThisItem().trialSize[mark.tag] == 0)
            shared::ThisItem().trialSize[mark.tag] = -1;
    shared::RunTrialRows(MmFilterTable());
}

} // namespace worker
