// Recording a group's winner: its mask line goes to the winner's list, the
// winner is marked as used in this item, and the size budgets of the slow
// compressors are charged so that later groups stay within their limits.
#include "worker/grouptables.h"
#include "worker/phases.h"

#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "shared/state.h"
#include "shared/tags.h"

#include <stdexcept>

namespace worker {
namespace {

using namespace shared;

// A group's win on a listed tag: its masks to the tag's list, its charge to
// the tag's budgets (shared/tags.h).
constexpr MethodBranch Branch(const TagInfo& t) { return {t.tag, t.chargeSlot, t.budgets}; }
constexpr auto GroupBranches =
    TagTable<MethodBranch,
             [](const TagInfo& t) { return t.win == Win::Listed && t.triedOn != TriedOn::ExeGroup; },
             Branch>();
constexpr auto ExeBranches =
    TagTable<MethodBranch,
             [](const TagInfo& t) { return t.win == Win::Listed && t.triedOn != TriedOn::ExtensionGroups; },
             Branch>();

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

void ExeMethodAssignment()
{
    using namespace worker;
    // At "fastest" BestMethod is still "lzma", which is no executable method.
    if (const MethodBranch* branch = FindBranch(ExeBranches, shared::ThisGroup().bestMethod)) {
        QStringList lines;
        for (std::string_view ext : ExeMaskExtensions)
            lines << shared::ThisItem().absExtractDir + "/*" +
                         QLatin1String(ext.data(), qsizetype(ext.size()));
        Apply(*branch, lines);
    }
    // The entry group's files now belong to the executable group.
    if (shared::ThisGroup().groupIndex >= 0 &&
        shared::ThisGroup().groupIndex < shared::ThisItem().groupExt.size())
        shared::ThisItem().groupExt[shared::ThisGroup().groupIndex] = QString();
}

void MethodAssignment()
{
    using namespace worker;
    // "noext" has no branch: such a group is left to the remainder.
    const MethodBranch* branch = FindBranch(GroupBranches, shared::ThisGroup().bestMethod);
    if (!branch)
        return;
    Apply(*branch, {shared::ThisItem().absExtractDir + "/*" +
                    shared::ThisItem().groupExt.value(shared::ThisGroup().groupIndex)});
}

} // namespace worker
