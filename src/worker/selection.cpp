// After the last trial of a group: complete the sizes from whatever archives
// are left, clear them away, and choose the group's method.
#include "worker/grouptables.h"
#include "worker/phases.h"

#include "platform/filesystem.h"
#include "shared/externalrun.h"
#include "shared/runtable.h"
#include "shared/state.h"

namespace worker {
namespace {

constexpr CollectRule Any = CollectRule::AnySize;
constexpr CollectRule MinOne = CollectRule::MinOneByte;

// "lzmahc4", "bt2" and "bt3" have no trial and are neither collected nor
// candidates. Under AnySize a trial that left nothing becomes -1; the
// strong compressors and the heads keep 0 for "no usable archive".
// clang-format off
constexpr CollectRow Collected[] = {
    {"def", Any}, {"lzma2", Any}, {"lzmamyx", Any}, {"copy", Any}, {"lzma2myx", Any},
    {"bcj12", Any}, {"d16", Any}, {"b2", Any}, {"ppmd", Any}, {"jpg7", Any},
    {"jpg72", Any}, {"lzma_rep_8192_dict_p_lzp", Any}, {"ppmd32_rep_8192_dict_p_lzp", Any},
    {"wav7", Any}, {"bmp7", Any}, {"d3", Any}, {"d3p", Any}, {"d4", Any}, {"d4p", Any},
    {"d4w", Any}, {"ppmd4", Any}, {"ppmd10", Any}, {"ppmd12", Any}, {"ppmd16", Any},
    {"ppmd24", Any}, {"ppmd20", Any}, {"ppmd28", Any}, {"rep_8192", Any},
    {"rep_8192_dict", Any}, {"rep_8192_dict_p_lzp", Any}, {"grzip_m2", Any}, {"bcj11", Any},
    {"bcj21", Any}, {"d8", Any}, {"d32", Any},

    {"lzma", MinOne}, {"rep", MinOne}, {"bcj22", MinOne}, {"d2", MinOne}, {"mxg", MinOne},
    {"mxg2", MinOne}, {"mxlz", MinOne}, {"mxge", MinOne}, {"mxge2", MinOne},
    {"mxlze2", MinOne}, {"knz_cm_bwts", MinOne}, {"mcm084_max", MinOne},
    {"mcm084_high", MinOne}, {"mcm084_mid", MinOne}, {"mcm084_fast", MinOne},
    {"mcm083_max", MinOne}, {"mcm083_high", MinOne}, {"mcm083_mid", MinOne},
    {"mcm083_fast", MinOne}, {"lzp_L4", MinOne}, {"zpaq_m5", MinOne}, {"zpaq_m4", MinOne},
    {"zpaq_m3", MinOne}, {"zpaq_m2", MinOne}, {"zpaq_m1", MinOne}, {"paq8px", MinOne},
    {"lpaq8", MinOne}, {"fp8", MinOne}, {"razor", MinOne}, {"mm1_lzma", MinOne},
    {"mm_lzma008", MinOne},
};
// clang-format on

// After "rep": an earlier candidate wins a tie, so the cheap and common
// methods come first.
// clang-format off
constexpr std::string_view Candidates[] = {
    "lzma", "ppmd", "d4p", "d4", "d8", "d2", "d3p", "bcj21", "jpg7", "def",
    "lzma2", "copy", "d3", "bmp7", "wav7", "d4w", "ppmd4", "jpg72",
    "lzma_rep_8192_dict_p_lzp", "ppmd32_rep_8192_dict_p_lzp", "ppmd10", "ppmd12",
    "ppmd16", "ppmd24", "ppmd20", "ppmd28", "rep_8192", "rep_8192_dict",
    "rep_8192_dict_p_lzp", "grzip_m2", "bcj11", "bcj12", "bcj22", "d16", "d32", "b2",
    "lzmamyx", "lzma2myx", "mxg", "mxg2", "mxlz", "mxge", "mxge2", "mxlze2",
    "knz_cm_bwts", "mcm084_max", "mcm084_high", "mcm084_mid", "mcm084_fast",
    "mcm083_max", "mcm083_high", "mcm083_mid", "mcm083_fast", "lzp_L4", "zpaq_m5",
    "zpaq_m4", "zpaq_m3", "zpaq_m2", "zpaq_m1", "paq8px", "lpaq8", "fp8", "razor",
    "mm1_lzma", "mm_lzma008",
};
// clang-format on

} // namespace

std::span<const CollectRow> CollectTable() { return Collected; }
std::span<const std::string_view> CandidateOrder() { return Candidates; }

} // namespace worker

void TrialCollection()
{
    using namespace worker;
    shared::Pause(100);
    for (const CollectRow& row : Collected) {
        const QString archive = shared::FilePath(shared::ThisGroup().extTrialArchive[row.tag]);
        qint64& slot = shared::ThisItem().trialSize[row.tag];
        if (slot == 0) {
            const qint64 size = platform::FileSize(archive);
            if (row.rule == CollectRule::AnySize || size >= 1)
                slot = size;
        }
        platform::DeleteFile(archive); // a missing file or a failed delete is no error
    }
}

void BestMethodSelection()
{
    using namespace worker;
    shared::ThisGroup().bestMethod = QStringLiteral("rep");
    shared::ThisGroup().bestSize = shared::ThisItem().trialSize["rep"];
    for (std::string_view tag : Candidates) {
        const qint64 size = shared::ThisItem().trialSize[tag];
        if (size < shared::ThisGroup().bestSize && size > 0) {
            shared::ThisGroup().bestSize = size;
            shared::ThisGroup().bestMethod = shared::Text(tag);
        }
    }
    if (!GroupHasExtension())
        shared::ThisGroup().bestMethod = QStringLiteral("noext");
}
