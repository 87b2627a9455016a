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
    {"ppmd", "rep", {&CompressorBudgets::ppmd}},
    {"wav7", "", {}},
    {"d4w", "", {}},
    {"bmp7", "", {}},
    {"d3p", "rep", {&CompressorBudgets::ppmd}},
    {"d4p", "rep", {&CompressorBudgets::ppmd}},
    {"ppmd4", "rep", {&CompressorBudgets::ppmd}},
    {"jpg7", "", {}},
    {"def", "rep", {&CompressorBudgets::grzip}},
    {"lzma2", "", {}},
    {"lzmamyx", "", {}},
    {"lzma2myx", "", {}},
    {"jpg72", "", {}},
    {"d4", "rep", {&CompressorBudgets::grzip}},
    {"d3", "rep", {&CompressorBudgets::grzip}},
    {"ppmd10", "rep", {&CompressorBudgets::ppmd}},
    {"ppmd12", "rep", {&CompressorBudgets::ppmd}},
    {"ppmd16", "rep", {&CompressorBudgets::ppmd}},
    {"ppmd24", "rep", {&CompressorBudgets::ppmd}},
    {"ppmd20", "rep", {&CompressorBudgets::ppmd}},
    {"ppmd28", "rep", {&CompressorBudgets::ppmd}},
    {"ppmd32_rep_8192_dict_p_lzp", "rep_8192_dict_p_lzp", {&CompressorBudgets::ppmd}},
    {"lzma_rep_8192_dict_p_lzp", "", {}},
    {"rep_8192", "", {}},
    {"rep_8192_dict", "", {}},
    {"rep_8192_dict_p_lzp", "", {}},
    {"grzip_m2", "rep_8192_dict", {&CompressorBudgets::grzip}},
    {"bcj11", "", {}},
    {"bcj12", "", {}},
    {"bcj21", "", {}},
    {"bcj22", "rep", {&CompressorBudgets::kanziTpaqx, &CompressorBudgets::kanziTpaq}},
    {"d8", "", {}},
    {"d16", "rep", {&CompressorBudgets::grzip}},
    {"d32", "rep", {&CompressorBudgets::grzip}},
    {"b2", "rep", {&CompressorBudgets::grzip}},
    {"copy", "", {}},
    {"d2", "rep", {&CompressorBudgets::kanziTpaq}},
    {"mxg", "", {}},
    {"mxg2", "", {}},
    {"mxlz", "", {}},
    {"mxge", "", {}},
    {"mxge2", "", {}},
    {"mxlze2", "", {}},
    {"rep", "", {}},
    {"knz_cm_bwts", "rep", {&CompressorBudgets::kanziCmBwts}},
    {"mcm084_max", "rep", {&CompressorBudgets::mcmMax, &CompressorBudgets::mcmHigh, &CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"mcm084_high", "rep", {&CompressorBudgets::mcmHigh, &CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"mcm084_mid", "rep", {&CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"mcm084_fast", "rep", {&CompressorBudgets::mcmFast}},
    {"mcm083_max", "rep", {&CompressorBudgets::mcmMax, &CompressorBudgets::mcmHigh, &CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"mcm083_high", "rep", {&CompressorBudgets::mcmHigh, &CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"mcm083_mid", "rep", {&CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"mcm083_fast", "rep", {&CompressorBudgets::mcmFast}},
    {"lzp_L4", "", {}},
    {"zpaq_m5", "rep", {&CompressorBudgets::zpaqM5, &CompressorBudgets::zpaqM4, &CompressorBudgets::kanziTpaqx, &CompressorBudgets::lpaq8}},
    {"zpaq_m4", "rep", {&CompressorBudgets::zpaqM4, &CompressorBudgets::lpaq8, &CompressorBudgets::kanziTpaqx}},
    {"zpaq_m3", "rep", {&CompressorBudgets::zpaqM3, &CompressorBudgets::kanziTpaq}},
    {"zpaq_m2", "rep", {&CompressorBudgets::zpaqM2}},
    {"zpaq_m1", "rep", {&CompressorBudgets::zpaqM1}},
    {"paq8px", "copy", {&CompressorBudgets::paq8px, &CompressorBudgets::fp8, &CompressorBudgets::zpaqM5}},
    {"lpaq8", "rep", {&CompressorBudgets::lpaq8, &CompressorBudgets::zpaqM4, &CompressorBudgets::kanziTpaqx}},
    {"fp8", "rep", {&CompressorBudgets::fp8, &CompressorBudgets::paq8px, &CompressorBudgets::zpaqM5, &CompressorBudgets::kanziTpaqx}},
    {"razor", "rep", {&CompressorBudgets::razor}},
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
    {"exe_razor", "rep", {&CompressorBudgets::razor}},
    {"exe_tpaq", "rep", {&CompressorBudgets::kanziTpaq}},
    {"exe_tpaqx", "rep", {&CompressorBudgets::kanziTpaq, &CompressorBudgets::kanziTpaqx}},
    {"exe_lpaq8", "rep", {&CompressorBudgets::lpaq8, &CompressorBudgets::zpaqM4, &CompressorBudgets::kanziTpaqx}},
    {"exe_paq8px", "copy", {&CompressorBudgets::paq8px, &CompressorBudgets::fp8}},
    {"exe_fp8", "rep", {&CompressorBudgets::fp8, &CompressorBudgets::paq8px}},
    {"exe_zpaq_m1", "rep", {&CompressorBudgets::zpaqM1}},
    {"exe_zpaq_m2", "rep", {&CompressorBudgets::zpaqM2}},
    {"exe_zpaq_m3", "rep", {&CompressorBudgets::zpaqM3, &CompressorBudgets::kanziTpaq}},
    {"exe_zpaq_m4", "rep", {&CompressorBudgets::zpaqM4, &CompressorBudgets::lpaq8, &CompressorBudgets::kanziTpaqx}},
    {"exe_zpaq_m5", "rep", {&CompressorBudgets::zpaqM5, &CompressorBudgets::zpaqM4, &CompressorBudgets::kanziTpaqx, &CompressorBudgets::lpaq8}},
    {"exe_mcm084_max", "rep", {&CompressorBudgets::mcmMax, &CompressorBudgets::mcmHigh, &CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"exe_mcm084_high", "rep", {&CompressorBudgets::mcmHigh, &CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"exe_mcm084_mid", "rep", {&CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"exe_mcm084_fast", "rep", {&CompressorBudgets::mcmFast}},
    {"exe_mcm083_max", "rep", {&CompressorBudgets::mcmMax, &CompressorBudgets::mcmHigh, &CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"exe_mcm083_high", "rep", {&CompressorBudgets::mcmHigh, &CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"exe_mcm083_mid", "rep", {&CompressorBudgets::mcmMid, &CompressorBudgets::mcmFast}},
    {"exe_mcm083_fast", "rep", {&CompressorBudgets::mcmFast}},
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
    const QString list = shared::FilePath(ThisItem().methodListFile[tag]);
    if (!platform::FileExists(list))
        throw std::runtime_error("method list missing: " + list.toStdString());
    for (const QString& line : lines)
        if (!platform::AppendTextLine(list, line))
            throw std::runtime_error("cannot append to " + list.toStdString());
}

void Apply(const MethodBranch& branch, const QStringList& lines)
{
    AppendMasks(branch.tag, lines);
    ThisItem().methodWonFlag[branch.tag] = true;
    if (branch.slot.empty())
        return;
    const qint64 size = ThisItem().trialSize[branch.slot];
    for (qint64 CompressorBudgets::*member : branch.members)
        if (member)
            ThisItem().budgets.*member += size;
}

} // namespace

std::span<const MethodBranch> GroupBranchTable() { return GroupBranches; }
std::span<const MethodBranch> ExeBranchTable() { return ExeBranches; }

} // namespace worker

void ExeMethodAssignment()
{
    using namespace worker;
    // At "fastest" BestMethod is still "lzma", which is no executable method.
    if (const MethodBranch* branch = FindBranch(ExeBranches, shared::ThisGroup().bestMethod)) {
        QStringList lines;
        for (std::string_view ext : ExeMaskExtensions)
            lines << shared::ThisItem().absExtractDir + "/*" + QLatin1String(ext.data(), qsizetype(ext.size()));
        Apply(*branch, lines);
    }
    // The entry group's files now belong to the executable group.
    if (shared::ThisGroup().groupIndex >= 0 && shared::ThisGroup().groupIndex < shared::ThisItem().groupExt.size())
        shared::ThisItem().groupExt[shared::ThisGroup().groupIndex] = QString();
}

void MethodAssignment()
{
    using namespace worker;
    // "noext" has no branch: such a group is left to the remainder.
    const MethodBranch* branch = FindBranch(GroupBranches, shared::ThisGroup().bestMethod);
    if (!branch)
        return;
    Apply(*branch, {shared::ThisItem().absExtractDir + "/*" + shared::ThisItem().groupExt.value(shared::ThisGroup().groupIndex)});
}
