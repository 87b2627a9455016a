// Recording a group's winner: its mask line goes to the winner's list, the
// winner is marked as used in this item, and the size budgets of the slow
// compressors are charged so that later groups stay within their limits.
#include "worker/grouptables.h"
#include "worker/phases.h"

#include "platform/filesystem.h"
#include "shared/externalrun.h"
#include "shared/state.h"

#include <stdexcept>

namespace worker {
namespace {

using namespace shared;

// A branch charges its own total and, for the chained compressors, the totals
// of the modes that would otherwise still accept the same data.
// clang-format off
constexpr MethodBranch GroupBranches[] = {
    {"lzma", "", {}},
    {"ppmd", "rep", {&PpmdGroupSize}},
    {"wav7", "", {}},
    {"d4w", "", {}},
    {"bmp7", "", {}},
    {"d3p", "rep", {&PpmdGroupSize}},
    {"d4p", "rep", {&PpmdGroupSize}},
    {"ppmd4", "rep", {&PpmdGroupSize}},
    {"jpg7", "", {}},
    {"def", "rep", {&GrzipGroupSize}},
    {"lzma2", "", {}},
    {"lzmamyx", "", {}},
    {"lzma2myx", "", {}},
    {"jpg72", "", {}},
    {"d4", "rep", {&GrzipGroupSize}},
    {"d3", "rep", {&GrzipGroupSize}},
    {"ppmd10", "rep", {&PpmdGroupSize}},
    {"ppmd12", "rep", {&PpmdGroupSize}},
    {"ppmd16", "rep", {&PpmdGroupSize}},
    {"ppmd24", "rep", {&PpmdGroupSize}},
    {"ppmd20", "rep", {&PpmdGroupSize}},
    {"ppmd28", "rep", {&PpmdGroupSize}},
    {"ppmd32_rep_8192_dict_p_lzp", "rep_8192_dict_p_lzp", {&PpmdGroupSize}},
    {"lzma_rep_8192_dict_p_lzp", "", {}},
    {"rep_8192", "", {}},
    {"rep_8192_dict", "", {}},
    {"rep_8192_dict_p_lzp", "", {}},
    {"grzip_m2", "rep_8192_dict", {&GrzipGroupSize}},
    {"bcj11", "", {}},
    {"bcj12", "", {}},
    {"bcj21", "", {}},
    {"bcj22", "rep", {&KanziTpaqxGroupSize, &KanziTpaqGroupSize}},
    {"d8", "", {}},
    {"d16", "rep", {&GrzipGroupSize}},
    {"d32", "rep", {&GrzipGroupSize}},
    {"b2", "rep", {&GrzipGroupSize}},
    {"copy", "", {}},
    {"d2", "rep", {&KanziTpaqGroupSize}},
    {"mxg", "", {}},
    {"mxg2", "", {}},
    {"mxlz", "", {}},
    {"mxge", "", {}},
    {"mxge2", "", {}},
    {"mxlze2", "", {}},
    {"rep", "", {}},
    {"knz_cm_bwts", "rep", {&KanziCmBwtsGroupSize}},
    {"mcm084_max", "rep", {&McmMaxGroupSize, &McmHighGroupSize, &McmMidGroupSize, &McmFastGroupSize}},
    {"mcm084_high", "rep", {&McmHighGroupSize, &McmMidGroupSize, &McmFastGroupSize}},
    {"mcm084_mid", "rep", {&McmMidGroupSize, &McmFastGroupSize}},
    {"mcm084_fast", "rep", {&McmFastGroupSize}},
    {"mcm083_max", "rep", {&McmMaxGroupSize, &McmHighGroupSize, &McmMidGroupSize, &McmFastGroupSize}},
    {"mcm083_high", "rep", {&McmHighGroupSize, &McmMidGroupSize, &McmFastGroupSize}},
    {"mcm083_mid", "rep", {&McmMidGroupSize, &McmFastGroupSize}},
    {"mcm083_fast", "rep", {&McmFastGroupSize}},
    {"lzp_L4", "", {}},
    {"zpaq_m5", "rep", {&ZpaqM5GroupSize, &ZpaqM4GroupSize, &KanziTpaqxGroupSize, &Lpaq8GroupSize}},
    {"zpaq_m4", "rep", {&ZpaqM4GroupSize, &Lpaq8GroupSize, &KanziTpaqxGroupSize}},
    {"zpaq_m3", "rep", {&ZpaqM3GroupSize, &KanziTpaqGroupSize}},
    {"zpaq_m2", "rep", {&ZpaqM2GroupSize}},
    {"zpaq_m1", "rep", {&ZpaqM1GroupSize}},
    {"paq8px", "copy", {&Paq8pxGroupSize, &Fp8GroupSize, &ZpaqM5GroupSize}},
    {"lpaq8", "rep", {&Lpaq8GroupSize, &ZpaqM4GroupSize, &KanziTpaqxGroupSize}},
    {"fp8", "rep", {&Fp8GroupSize, &Paq8pxGroupSize, &ZpaqM5GroupSize, &KanziTpaqxGroupSize}},
    {"razor", "rep", {&RazorGroupSize}},
    {"mm1_lzma", "", {}},
    {"mm_lzma008", "", {}},
};
// clang-format on

// clang-format off
constexpr MethodBranch ExeBranches[] = {
    {"rep", "", {}},
    {"lz01", "", {}},
    {"lz02", "", {}},
    {"lz03", "", {}},
    {"lz04", "", {}},
    {"lz05", "", {}},
    {"lz06", "", {}},
    {"lz07", "", {}},
    {"lz09", "", {}},
    {"lz2", "", {}},
    {"exe_razor", "rep", {&RazorGroupSize}},
    {"exe_tpaq", "rep", {&KanziTpaqGroupSize}},
    {"exe_tpaqx", "rep", {&KanziTpaqGroupSize, &KanziTpaqxGroupSize}},
    {"exe_lpaq8", "rep", {&Lpaq8GroupSize, &ZpaqM4GroupSize, &KanziTpaqxGroupSize}},
    {"exe_paq8px", "copy", {&Paq8pxGroupSize, &Fp8GroupSize}},
    {"exe_fp8", "rep", {&Fp8GroupSize, &Paq8pxGroupSize}},
    {"exe_zpaq_m1", "rep", {&ZpaqM1GroupSize}},
    {"exe_zpaq_m2", "rep", {&ZpaqM2GroupSize}},
    {"exe_zpaq_m3", "rep", {&ZpaqM3GroupSize, &KanziTpaqGroupSize}},
    {"exe_zpaq_m4", "rep", {&ZpaqM4GroupSize, &Lpaq8GroupSize, &KanziTpaqxGroupSize}},
    {"exe_zpaq_m5", "rep", {&ZpaqM5GroupSize, &ZpaqM4GroupSize, &KanziTpaqxGroupSize, &Lpaq8GroupSize}},
    {"exe_mcm084_max", "rep", {&McmMaxGroupSize, &McmHighGroupSize, &McmMidGroupSize, &McmFastGroupSize}},
    {"exe_mcm084_high", "rep", {&McmHighGroupSize, &McmMidGroupSize, &McmFastGroupSize}},
    {"exe_mcm084_mid", "rep", {&McmMidGroupSize, &McmFastGroupSize}},
    {"exe_mcm084_fast", "rep", {&McmFastGroupSize}},
    {"exe_mcm083_max", "rep", {&McmMaxGroupSize, &McmHighGroupSize, &McmMidGroupSize, &McmFastGroupSize}},
    {"exe_mcm083_high", "rep", {&McmHighGroupSize, &McmMidGroupSize, &McmFastGroupSize}},
    {"exe_mcm083_mid", "rep", {&McmMidGroupSize, &McmFastGroupSize}},
    {"exe_mcm083_fast", "rep", {&McmFastGroupSize}},
};
// clang-format on

const MethodBranch* FindBranch(std::span<const MethodBranch> table, const QString& tag)
{
    for (const MethodBranch& branch : table)
        if (tag == QLatin1String(branch.tag.data(), qsizetype(branch.tag.size())))
            return &branch;
    return nullptr;
}

// The list was created empty for the item; one that has gone missing since
// is an error, not a new empty list.
void AppendMasks(std::string_view tag, const QStringList& lines)
{
    const QString list = shared::FilePath(MethodListFile[tag]);
    if (!platform::FileExists(list))
        throw std::runtime_error("method list missing: " + list.toStdString());
    for (const QString& line : lines)
        if (!platform::AppendTextLine(list, line))
            throw std::runtime_error("cannot append to " + list.toStdString());
}

void Apply(const MethodBranch& branch, const QStringList& lines)
{
    AppendMasks(branch.tag, lines);
    MethodWonFlag[branch.tag] = 1;
    if (branch.slot.empty())
        return;
    const qint64 size = TrialSize[branch.slot];
    for (qint64* member : branch.members)
        if (member)
            *member += size;
}

} // namespace

std::span<const MethodBranch> GroupBranchTable() { return GroupBranches; }
std::span<const MethodBranch> ExeBranchTable() { return ExeBranches; }

} // namespace worker

void ExeMethodAssignment()
{
    using namespace worker;
    // At "fastest" BestMethod is still "lzma", which is no executable method.
    if (const MethodBranch* branch = FindBranch(ExeBranches, shared::BestMethod)) {
        QStringList lines;
        for (std::string_view ext : ExeMaskExtensions)
            lines << shared::AbsExtractDir + "/*" + QLatin1String(ext.data(), qsizetype(ext.size()));
        Apply(*branch, lines);
    }
    // The entry group's files now belong to the executable group.
    if (shared::GroupIndex >= 0 && shared::GroupIndex < shared::GroupExt.size())
        shared::GroupExt[shared::GroupIndex] = QString();
}

void MethodAssignment()
{
    using namespace worker;
    // "noext" has no branch: such a group is left to the remainder.
    const MethodBranch* branch = FindBranch(GroupBranches, shared::BestMethod);
    if (!branch)
        return;
    Apply(*branch, {shared::AbsExtractDir + "/*" + shared::GroupExt.value(shared::GroupIndex)});
}
