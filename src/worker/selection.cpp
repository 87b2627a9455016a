// After the last trial of a group: complete the sizes from whatever archives
// are left, clear them away, and choose the group's method.
#include "worker/grouptables.h"
#include "worker/phases.h"

#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "run/runtable.h"
#include "shared/state.h"
#include "shared/tags.h"

#include <array>

namespace worker {
namespace {

// Every tag with a collect rule, in tag order.
constexpr auto Collected =
    shared::TagTable<CollectRow, [](const shared::TagInfo& t) { return t.collect != shared::Collect::Never; },
                     [](const shared::TagInfo& t) {
                         return CollectRow{t.tag, t.collect == shared::Collect::AnySize
                                                      ? CollectRule::AnySize
                                                      : CollectRule::MinOneByte};
                     }>();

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

// The candidates are the collected tags but "rep", each once.
static_assert([] {
    size_t n = 0;
    for (const CollectRow& row : Collected) {
        if (row.tag == "rep")
            continue;
        size_t seen = 0;
        for (std::string_view tag : Candidates)
            seen += tag == row.tag ? 1 : 0;
        if (seen != 1)
            return false;
        ++n;
    }
    return n == std::size(Candidates);
}());

} // namespace

std::span<const CollectRow> CollectTable() { return Collected; }
std::span<const std::string_view> CandidateOrder() { return Candidates; }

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

} // namespace worker
