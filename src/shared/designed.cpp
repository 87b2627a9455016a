/*
 * Holds the master-to-mode box rules and applies them to plain options as the window's boxes
 * would, calling itself for each mode so a mode's own rule would run too.
 */
#include "shared/designed.h"

namespace shared {
namespace {

using S = Switch;

// clang-format off
const BoxRule Rules[] = {
    // master       untick only  modes
    {S::Kanzi,      false,       {S::KanziTpaq, S::KanziTpaqx, S::KanziCmBwts}},
    {S::Precomp,    true,        {S::PrecompIntense}},
    {S::Mcm,        false,       {S::McmMax, S::McmHigh, S::McmMid, S::McmFast}},
    {S::Zpaq,       false,       {S::ZpaqM5, S::ZpaqM4, S::ZpaqM3, S::ZpaqM2, S::ZpaqM1}},
};
// clang-format on

} // namespace

std::span<const BoxRule> BoxRules() { return Rules; }

void SetSwitch(PlainOptions& options, Switch which, bool on)
{
    // An unchanged switch fires no rule, as a box set to its own state would not.
    if (options.On(which) == on)
        return;
    options.Set(which, on);
    for (const BoxRule& rule : Rules) {
        // Precomp's rule is untick only: unticking Precomp also unticks PrecompIntense, while
        // ticking it leaves the mode as it was.
        if (rule.master != which || (rule.untickOnly && on))
            continue;
        for (Switch mode : rule.modes)
            SetSwitch(options, mode, on);
    }
}

} // namespace shared
