#pragma once
// The tables of the first trials of a group, of the selection and of the
// method assignment, exposed so the tests can walk them whole.
#include "run/runtable.h"
#include "run/trialrow.h"
#include "shared/state.h"

#include <QtGlobal>

#include <array>
#include <span>
#include <string_view>

namespace worker {

// True when the current group still has an extension (an emptied entry
// gates off every trial of the group).
bool GroupHasExtension();

// The seven probes (they measure themselves: a hook after each run) and
// the fixed trials, rows of the one trial row.
std::span<const shared::TrialRow> ProbeTable();
std::span<const shared::TrialRow> FixedTrialTable();

// Trial collection: how a slot still at 0 takes the size of a leftover archive.
enum class CollectRule { AnySize, MinOneByte };
struct CollectRow {
    std::string_view tag;
    CollectRule rule;
};
std::span<const CollectRow> CollectTable();

// The selection starts at "rep" and walks these in order.
std::span<const std::string_view> CandidateOrder();

// One branch of the method assignment: the winner's tag, the slot whose size
// is charged (empty: no charge) and the budget totals it is charged to.
struct MethodBranch {
    std::string_view tag;
    std::string_view slot;
    shared::BudgetMembers members; // unused entries are nullptr
};
std::span<const MethodBranch> GroupBranchTable();
std::span<const MethodBranch> ExeBranchTable();

// The masks the executable group's winner receives, in this order.
// clang-format off
inline constexpr std::array<std::string_view, 5> ExeMaskExtensions = {".EXE", ".DLL", ".OCX", ".SFX",
                                                                      ".SYS"};
// clang-format on

} // namespace worker
