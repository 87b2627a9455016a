/*
 * Decides whether one slow compressor mode may run on the current group. Each table row names the
 * mode's master and own switches, its megabyte limit and the budget field that holds what the
 * item's earlier groups have used. SlowModeAllowed looks up the row by the enum's value, checks
 * the switches, then hands the limit, the used budget and a trial size to the budget gate.
 */
#include "worker/slowmodes.h"

#include "run/externalrun.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <array>
#include <cassert>
#include <optional>

namespace worker {
namespace {

using namespace shared; // the budget totals, the options

struct ModeRow {
    SlowMode mode;
    std::optional<Switch> master; // nothing: the mode's own switch only
    Switch on;
    Number limit;                    // the budget in megabytes
    // Member pointer into CompressorBudgets, applied to ThisItem().budgets, so one table serves
    // every mode's running total.
    qint64 CompressorBudgets::*used; // what the item's earlier groups took of the budget
    bool decimal;                    // the limit takes fractions of a megabyte
    bool onCopy;                     // measured on the stored copy instead of REP
};

// clang-format off
const std::array<ModeRow, 16> Modes = {{
    // mode                 master        on            limit             used                   decimal onCopy
    {SlowMode::KanziTpaqx,  Switch::Kanzi, Switch::KanziTpaqx, Number::KanziTpaqxLimitMb,      &CompressorBudgets::kanziTpaqx,  false,  false},
    {SlowMode::KanziTpaq,   Switch::Kanzi, Switch::KanziTpaq,  Number::KanziTpaqLimitMb,      &CompressorBudgets::kanziTpaq,   false,  false},
    {SlowMode::KanziCmBwts, Switch::Kanzi, Switch::KanziCmBwts, Number::KanziCmBwtsLimitMb,     &CompressorBudgets::kanziCmBwts, false,  false},
    {SlowMode::ZpaqM5,      Switch::Zpaq, Switch::ZpaqM5, Number::ZpaqM5LimitMb,     &CompressorBudgets::zpaqM5,      false,  false},
    {SlowMode::ZpaqM4,      Switch::Zpaq, Switch::ZpaqM4, Number::ZpaqM4LimitMb,     &CompressorBudgets::zpaqM4,      false,  false},
    {SlowMode::ZpaqM3,      Switch::Zpaq, Switch::ZpaqM3, Number::ZpaqM3LimitMb,     &CompressorBudgets::zpaqM3,      false,  false},
    {SlowMode::ZpaqM2,      Switch::Zpaq, Switch::ZpaqM2, Number::ZpaqM2LimitMb,     &CompressorBudgets::zpaqM2,      false,  false},
    {SlowMode::ZpaqM1,      Switch::Zpaq, Switch::ZpaqM1, Number::ZpaqM1LimitMb,     &CompressorBudgets::zpaqM1,      false,  false},
    {SlowMode::Paq8px,      std::nullopt, Switch::Paq8px, Number::Paq8pxLimitMb, &CompressorBudgets::paq8px,      true,   true},
    {SlowMode::Lpaq8,       std::nullopt, Switch::Lpaq8, Number::Lpaq8LimitMb,     &CompressorBudgets::lpaq8,       false,  false},
    {SlowMode::Fp8,         std::nullopt, Switch::Fp8, Number::Fp8LimitMb, &CompressorBudgets::fp8,         true,   false},
    {SlowMode::Razor,       std::nullopt, Switch::Razor, Number::RazorLimitMb,     &CompressorBudgets::razor,       false,  false},
    {SlowMode::McmMax,      Switch::Mcm, Switch::McmMax, Number::McmMaxLimitMb,     &CompressorBudgets::mcmMax,      false,  false},
    {SlowMode::McmHigh,     Switch::Mcm, Switch::McmHigh, Number::McmHighLimitMb,     &CompressorBudgets::mcmHigh,     false,  false},
    {SlowMode::McmMid,      Switch::Mcm, Switch::McmMid, Number::McmMidLimitMb,     &CompressorBudgets::mcmMid,      false,  false},
    {SlowMode::McmFast,     Switch::Mcm, Switch::McmFast, Number::McmFastLimitMb,     &CompressorBudgets::mcmFast,     false,  false},
}};
// clang-format on

} // namespace

bool SlowModeAllowed(SlowMode mode)
{
    // Rows are found by the enum's numeric value, so the table must keep SlowMode order; the
    // assert catches a row out of place, and at() throws past the 16 rows.
    const ModeRow& row = Modes.at(size_t(mode));
    assert(row.mode == mode);
    const Options& options = RunOptions();
    // Rows with no master skip this test; a row with a master fails while the master is off, even
    // with its own switch on.
    if (row.master && !options.On(*row.master))
        return false;
    if (!options.On(row.on))
        return false;
    // Only PAQ8px's row sets onCopy, so every other mode weighs its budget against the "rep"
    // trial's size.
    const qint64 size = ThisItem().trialSize[row.onCopy ? "copy" : "rep"];
    // Only PAQ8px and FP8 take the decimal gate, whose limits allow fractions of a megabyte; all
    // other modes use the whole-megabyte gate.
    return row.decimal ? SizeBudgetGateDecimal(row.limit, ThisItem().budgets.*row.used, size)
                       : SizeBudgetGate(row.limit, ThisItem().budgets.*row.used, size);
}

} // namespace worker
