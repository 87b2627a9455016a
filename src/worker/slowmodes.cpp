#include "worker/slowmodes.h"

#include "shared/controls.h"
#include "shared/externalrun.h"
#include "shared/state.h"

#include <array>
#include <cassert>

namespace worker {
namespace {

using namespace shared; // the budget totals

struct ModeRow {
    SlowMode mode;
    const char* master; // nullptr: the mode's own box only
    const char* box;
    const char* limit; // the budget control
    qint64* used;      // what the item's earlier groups took of the budget
    bool decimal;      // the limit is a FloatSpinEdit
    bool onCopy;       // measured on the stored copy instead of REP
};

// clang-format off
const std::array<ModeRow, 16> Modes = {{
    // mode                 master        box           limit             used                   decimal onCopy
    {SlowMode::KanziTpaqx,  "CheckBox10", "CheckBox11", "SpinEdit6",      &KanziTpaqxGroupSize,  false,  false},
    {SlowMode::KanziTpaq,   "CheckBox10", "CheckBox2",  "SpinEdit5",      &KanziTpaqGroupSize,   false,  false},
    {SlowMode::KanziCmBwts, "CheckBox10", "CheckBox26", "SpinEdit14",     &KanziCmBwtsGroupSize, false,  false},
    {SlowMode::ZpaqM5,      "CheckBox27", "CheckBox28", "SpinEdit16",     &ZpaqM5GroupSize,      false,  false},
    {SlowMode::ZpaqM4,      "CheckBox27", "CheckBox29", "SpinEdit17",     &ZpaqM4GroupSize,      false,  false},
    {SlowMode::ZpaqM3,      "CheckBox27", "CheckBox30", "SpinEdit18",     &ZpaqM3GroupSize,      false,  false},
    {SlowMode::ZpaqM2,      "CheckBox27", "CheckBox31", "SpinEdit19",     &ZpaqM2GroupSize,      false,  false},
    {SlowMode::ZpaqM1,      "CheckBox27", "CheckBox32", "SpinEdit20",     &ZpaqM1GroupSize,      false,  false},
    {SlowMode::Paq8px,      nullptr,      "CheckBox33", "FloatSpinEdit1", &Paq8pxGroupSize,      true,   true},
    {SlowMode::Lpaq8,       nullptr,      "CheckBox35", "SpinEdit22",     &Lpaq8GroupSize,       false,  false},
    {SlowMode::Fp8,         nullptr,      "CheckBox34", "FloatSpinEdit2", &Fp8GroupSize,         true,   false},
    {SlowMode::Razor,       nullptr,      "CheckBox37", "SpinEdit23",     &RazorGroupSize,       false,  false},
    {SlowMode::McmMax,      "CheckBox22", "CheckBox21", "SpinEdit10",     &McmMaxGroupSize,      false,  false},
    {SlowMode::McmHigh,     "CheckBox22", "CheckBox23", "SpinEdit11",     &McmHighGroupSize,     false,  false},
    {SlowMode::McmMid,      "CheckBox22", "CheckBox24", "SpinEdit12",     &McmMidGroupSize,      false,  false},
    {SlowMode::McmFast,     "CheckBox22", "CheckBox25", "SpinEdit13",     &McmFastGroupSize,     false,  false},
}};
// clang-format on

} // namespace

bool SlowModeAllowed(SlowMode mode)
{
    const ModeRow& row = Modes.at(size_t(mode));
    assert(row.mode == mode);
    if (row.master && !Checked(row.master))
        return false;
    if (!Checked(row.box))
        return false;
    const qint64 size = TrialSize[row.onCopy ? "copy" : "rep"];
    return row.decimal ? SizeBudgetGateDecimal(row.limit, *row.used, size)
                       : SizeBudgetGate(row.limit, *row.used, size);
}

} // namespace worker
