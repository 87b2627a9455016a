#pragma once
// The tables of an extension group's later trials (slow compressors,
// numbered trials and extension filters, level ladder), rows of the one
// trial row (run/trialrow.h) that shared::RunTrialRows walks, and the
// gates and chain starts they share.
#include "run/trialrow.h"
#include "shared/options.h"
#include "shared/state.h"
#include "worker/grouptables.h"

#include <span>
#include <string_view>

namespace worker {

// Chain starts, for the group trials and the executable group's alike.
void KanziStart(const shared::TrialRow&);  // TpaqxProduced := 0
void ZpaqStart(const shared::TrialRow&);   // ZpaqProduced := 0
void Mcm084Start(const shared::TrialRow&); // McmProduced := 0, McmLaunched := 0
void Mcm083Start(const shared::TrialRow&); // McmLaunched := 0 (McmProduced says whether 0.84 gave an archive)

// The sizes the budgets are measured on: the REP trial and the stored copy.
qint64 RepSize();
qint64 CopySize();

// The group's gates (with GroupHasExtension).
bool PpmdBudget(qint64 size);  // the PPMD limit with PpmdGroupSize
bool GrzipBudget(qint64 size); // the GRZip limit with GrzipGroupSize
bool GroupExtIn(std::span<const std::string_view> list);

// The tables, in run order (for the tests that walk them).
std::span<const shared::TrialRow> SlowCompressorTable();
std::span<const shared::TrialRow> NumberedFirstTable();  // "1 / " .. "3 / "
std::span<const shared::TrialRow> NumberedSecondTable(); // "4 / " .. "6 / "
std::span<const shared::TrialRow> ImageFilterTable();
std::span<const shared::TrialRow> AudioLikeFilterTable();
std::span<const shared::TrialRow> RawPhotoFilterTable();
std::span<const shared::TrialRow> MmFilterTable();
std::span<const shared::TrialRow> BitmapFilterTable();
std::span<const shared::TrialRow> LadderRungTable(int rung); // 0 "good" .. 4 "extreme2"
inline constexpr int LadderRungCount = 5;

// The extension lists of the filters and slot marks, entries in test order.
std::span<const std::string_view> ImageExtensions();
std::span<const std::string_view> AudioLikeExtensions();
std::span<const std::string_view> RawPhotoExtensions();
std::span<const std::string_view> D4DiscardExtensions();
std::span<const std::string_view> D8DiscardExtensions();
std::span<const std::string_view> ExecutableLikeExtensions();
std::span<const std::string_view> BitmapFilterExtensions();

} // namespace worker
