/*
 * Holds the level-list items and the per-column settings of the "(external)" items, and turns a
 * picked item into options. Every lookup by index goes through PresetAt, which gives null outside
 * the list. PickPreset starts from a default PlainOptions and the designed SREP dictionary. For a
 * "(freearc)" item it unticks the outside masters; for an "(external)" one it walks Settings in
 * order. Both paths set switches through SetSwitch, so the box rules run as in the window.
 */
#include "shared/presets.h"

#include "shared/designed.h"

namespace shared {
namespace {

using L = Level;
using S = Switch;
using N = Number;
using E = PresetExtra;

// clang-format off
constexpr Preset Items[] = {
    // item                                                        level         column
    {"(freearc) Fastest (1 trial)",                                L::Fastest,   NoColumn},
    {"(freearc) Fast (3 trials)",                                  L::Fast,      NoColumn},
    {"(freearc) Normal (7 trials)(default)",                       L::Normal,    NoColumn},
    {"(freearc) Good (14 trials)",                                 L::Good,      NoColumn},
    {"(freearc) Best (16 trials)",                                 L::Best,      NoColumn},
    {"(freearc) Ultra (22 trials)",                                L::Ultra,     NoColumn},
    {"(freearc) Extreme (29 trials)",                              L::Extreme,   NoColumn},
    {"(freearc) Extreme2 (31 trials)",                             L::Extreme2,  NoColumn},
    {"(external) Good balance (good pack / fast unpack)",          L::Normal,    0},
    {"(external) Best asymmetric (normal pack / fastest unpack)",  L::Normal,    1},
    {"(external) Fast",                                            L::Fast,      2},
    {"(external) Best",                                            L::Best,      3},
    {"(external) Ultra",                                           L::Ultra,     4},
    {"(external) Extreme",                                         L::Extreme2,  5},
};

// Each row's values are indexed by an "(external)" item's column: "(external) Best" has column 3,
// so its RazorLimitMb is 400 and Paq8px is ticked. Masters come before their modes, so a master's
// SetSwitch, which passes its state to every mode, is then overridden by each mode's own row.
constexpr PresetSetting Settings[] = {
    // target                   balance asym   fast   best   ultra  extreme
    {E::RepDictMb,            {512,   512,   512,   512,   512,   512}},
    {S::Precomp,              {1,     1,     1,     1,     1,     1}},
    {S::PrecompIntense,       {0,     0,     0,     1,     1,     1}},
    {S::Srep,                 {1,     1,     1,     1,     1,     1}},
    {S::Razor,                {1,     1,     1,     1,     1,     1}},
    {N::RazorLimitMb,         {300,   300,   300,   400,   500,   750}},
    {S::Kanzi,                {1,     1,     1,     1,     1,     1}},
    {S::KanziTpaqx,           {1,     1,     1,     1,     1,     1}},
    {N::KanziTpaqxLimitMb,    {20,    10,    10,    30,    40,    60}},
    {S::KanziTpaq,            {1,     1,     1,     1,     1,     1}},
    {N::KanziTpaqLimitMb,     {40,    20,    40,    50,    60,    80}},
    {S::KanziCmBwts,          {1,     1,     1,     1,     1,     1}},
    {N::KanziCmBwtsLimitMb,   {100,   50,    100,   150,   200,   250}},
    {S::Mcm,                  {1,     1,     1,     1,     1,     1}},
    {S::McmMax,               {1,     1,     1,     1,     1,     1}},
    {N::McmMaxLimitMb,        {50,    10,    40,    75,    100,   125}},
    {S::McmHigh,              {1,     1,     1,     1,     1,     1}},
    {N::McmHighLimitMb,       {75,    20,    60,    100,   125,   150}},
    {S::McmMid,               {1,     1,     1,     1,     1,     1}},
    {N::McmMidLimitMb,        {100,   30,    80,    125,   150,   175}},
    {S::McmFast,              {1,     1,     1,     1,     1,     1}},
    {N::McmFastLimitMb,       {125,   40,    100,   150,   175,   200}},
    {S::Zpaq,                 {1,     1,     1,     1,     1,     1}},
    {S::ZpaqM5,               {1,     1,     1,     1,     1,     1}},
    {N::ZpaqM5LimitMb,        {2,     1,     1,     3,     4,     6}},
    {S::ZpaqM4,               {1,     1,     1,     1,     1,     1}},
    {N::ZpaqM4LimitMb,        {5,     3,     5,     6,     7,     10}},
    {S::ZpaqM3,               {1,     1,     1,     1,     1,     1}},
    {N::ZpaqM3LimitMb,        {50,    25,    50,    75,    100,   150}},
    {S::ZpaqM2,               {1,     1,     1,     1,     1,     1}},
    {N::ZpaqM2LimitMb,        {1000,  1000,  1000,  1000,  1000,  2000}},
    {S::ZpaqM1,               {1,     1,     1,     1,     1,     1}},
    {N::ZpaqM1LimitMb,        {10000, 10000, 10000, 10000, 10000, 10000}},
    {S::Lpaq8,                {1,     1,     1,     1,     1,     1}},
    {N::Lpaq8LimitMb,         {5,     2,     5,     6,     7,     10}},
    {S::Paq8px,               {1,     0,     0,     1,     1,     1}},
    {N::Paq8pxLimitMb,        {0.2,   0.2,   0.2,   0.3,   0.4,   0.5}},
    {S::Fp8,                  {0,     0,     0,     0,     0,     0}},
    {N::Fp8LimitMb,           {0.3,   0.3,   0.3,   0.4,   0.5,   0.6}},
    {N::PpmdLimitMb,          {50,    10,    40,    60,    100,   200}},
    {N::GrzipLimitMb,         {300,   50,    250,   350,   400,   600}},
    {E::PpmdBox,              {1,     1,     1,     1,     1,     1}},
    {E::GrzipBox,             {1,     1,     1,     1,     1,     1}},
};

// The outside methods' master switches.
constexpr Switch Unticks[] = {
    S::Precomp, S::Srep, S::Razor, S::Kanzi, S::Mcm, S::Zpaq, S::Lpaq8, S::Paq8px, S::Fp8,
};
// clang-format on

} // namespace

std::span<const Preset> Presets() { return Items; }

const Preset* PresetAt(int item)
{
    // Checked as int, so a negative index or one past the fourteen items gives null instead of
    // reading outside Items.
    if (item < 0 || item >= int(std::size(Items)))
        return nullptr;
    return &Items[item];
}

std::optional<Level> LevelOfPreset(int item)
{
    if (const Preset* preset = PresetAt(item))
        return preset->level;
    return std::nullopt;
}

QString LevelWordOfPreset(int item)
{
    const auto level = LevelOfPreset(item);
    return level ? LevelWord(*level) : QString();
}

// Only "(freearc)" rows count, so "normal" finds item 2 and not "(external) Good balance", whose
// level is also Normal.
int FreeArcPresetOf(const QString& word)
{
    for (int i = 0; i < int(std::size(Items)); ++i)
        if (Items[i].column == NoColumn && LevelWord(Items[i].level) == word)
            return i;
    return -1;
}

std::span<const PresetSetting> PresetSettings() { return Settings; }
std::span<const Switch> PresetUnticks() { return Unticks; }

PresetPick PickPreset(int item)
{
    PresetPick pick;
    // The designed dictionary is what an index outside the list and every "(freearc)" item return,
    // since neither reaches the RepDictMb row.
    pick.repDictMb = DesignedStart.repDictMb;
    const Preset* row = PresetAt(item);
    // Outside the list the default options come back unchanged.
    if (!row)
        return pick;
    if (row->column == NoColumn) {
        // Through SetSwitch, so unticking Kanzi, Mcm, Zpaq or Precomp unticks their modes too;
        // every limit keeps its designed value.
        for (Switch which : Unticks)
            SetSwitch(pick.options, which, false);
        return pick;
    }
    // The PpmdBox and GrzipBox rows change nothing here; only the RepDictMb row is kept, with
    // int() cutting any fraction.
    for (const PresetSetting& setting : Settings) {
        // The column is 0 to 5 here, since only "(freearc)" rows carry NoColumn.
        const double value = setting.values[row->column];
        // A switch row holds 1 or 0, and any nonzero value ticks; "(external) Fast" (column 2)
        // reads Paq8px 0 and turns the designed tick off.
        if (const auto* which = std::get_if<Switch>(&setting.target))
            SetSwitch(pick.options, *which, value != 0);
        else if (const auto* number = std::get_if<Number>(&setting.target))
            pick.options.Set(*number, value);
        else if (std::get<PresetExtra>(setting.target) == PresetExtra::RepDictMb)
            pick.repDictMb = int(value);
    }
    return pick;
}

} // namespace shared
