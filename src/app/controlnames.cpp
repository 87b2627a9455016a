/*
 * Maps each worker option to the designer name of the widget that holds it, using two constant
 * tables keyed by shared::Switch and shared::Number, plus a switch for the preset extras. Lookups
 * scan a table linearly by key, so a row's position does not matter, only that each key has a row.
 * ControlValues uses the same mapping to predict, without any widgets, what every check box and
 * spin box holds after a preset is picked: the designed values first, then the values the pick
 * writes over them.
 */
#include "app/controlnames.h"

#include "app/layout.h"

#include <array>
#include <cassert>

namespace app {
namespace {

using shared::Number;
using shared::Switch;

// One row of a lookup table: an option key and the designer name of its control.
template <class Key>
struct Named {
    Key key;
    const char* control;
};

// clang-format off
constexpr std::array<Named<Switch>, shared::SwitchCount> SwitchControls = {{
    {Switch::RunHidden, "CheckBox1"},        {Switch::KeepInput, "CheckBox3"},
    {Switch::ManyLzmaThreads, "CheckBox4"},  {Switch::SingleThread, "CheckBox6"},
    {Switch::UnpackOnly, "CheckBox14"},      {Switch::Lzma, "CheckBox17"},
    {Switch::Precomp, "CheckBox12"},         {Switch::PrecompIntense, "CheckBox13"},
    {Switch::Srep, "CheckBox36"},            {Switch::Kanzi, "CheckBox10"},
    {Switch::KanziTpaqx, "CheckBox11"},      {Switch::KanziTpaq, "CheckBox2"},
    {Switch::KanziCmBwts, "CheckBox26"},     {Switch::Zpaq, "CheckBox27"},
    {Switch::ZpaqM5, "CheckBox28"},          {Switch::ZpaqM4, "CheckBox29"},
    {Switch::ZpaqM3, "CheckBox30"},          {Switch::ZpaqM2, "CheckBox31"},
    {Switch::ZpaqM1, "CheckBox32"},          {Switch::Mcm, "CheckBox22"},
    {Switch::McmMax, "CheckBox21"},          {Switch::McmHigh, "CheckBox23"},
    {Switch::McmMid, "CheckBox24"},          {Switch::McmFast, "CheckBox25"},
    {Switch::Paq8px, "CheckBox33"},          {Switch::Lpaq8, "CheckBox35"},
    {Switch::Fp8, "CheckBox34"},             {Switch::Razor, "CheckBox37"},
    {Switch::ParallelTasks, "CheckBox7"},
}};

// Sized by NumberCount, like the switch table by SwitchCount; the rows may follow any order
// because Find compares keys.
constexpr std::array<Named<Number>, shared::NumberCount> NumberControls = {{
    {Number::PpmdLimitMb, "SpinEdit7"},         {Number::GrzipLimitMb, "SpinEdit8"},
    {Number::GrzipThreads, "SpinEdit15"},       {Number::ZpaqThreads, "SpinEdit21"},
    {Number::KanziTpaqxLimitMb, "SpinEdit6"},   {Number::KanziTpaqLimitMb, "SpinEdit5"},
    {Number::KanziCmBwtsLimitMb, "SpinEdit14"}, {Number::ZpaqM5LimitMb, "SpinEdit16"},
    {Number::ZpaqM4LimitMb, "SpinEdit17"},      {Number::ZpaqM3LimitMb, "SpinEdit18"},
    {Number::ZpaqM2LimitMb, "SpinEdit19"},      {Number::ZpaqM1LimitMb, "SpinEdit20"},
    {Number::McmMaxLimitMb, "SpinEdit10"},      {Number::McmHighLimitMb, "SpinEdit11"},
    {Number::McmMidLimitMb, "SpinEdit12"},      {Number::McmFastLimitMb, "SpinEdit13"},
    {Number::Paq8pxLimitMb, "FloatSpinEdit1"},  {Number::Lpaq8LimitMb, "SpinEdit22"},
    {Number::Fp8LimitMb, "FloatSpinEdit2"},     {Number::RazorLimitMb, "SpinEdit23"},
}};
// clang-format on

template <class Key, size_t N>
const char* Find(const std::array<Named<Key>, N>& table, Key key)
{
    // Linear scan; the first row with a matching key wins, so a duplicated key would hide the
    // later row.
    for (const Named<Key>& row : table)
        if (row.key == key)
            return row.control;
    // The assert stops debug builds on a key with no row; with NDEBUG it vanishes and the caller
    // gets nullptr.
    assert(false && "every key has its control");
    return nullptr;
}

} // namespace

const char* ControlOf(Switch which) { return Find(SwitchControls, which); }
const char* ControlOf(Number which) { return Find(NumberControls, which); }

// Resolves whichever kind of target a preset names, a switch, a number or an extra, through the
// same tables.
const char* ControlOf(const shared::PresetTarget& target)
{
    struct Visitor {
        const char* operator()(Switch which) const { return ControlOf(which); }
        const char* operator()(Number which) const { return ControlOf(which); }
        const char* operator()(shared::PresetExtra extra) const
        {
            // Each extra has its own fixed control; an extra not listed here falls through to the
            // assert below.
            switch (extra) {
            case shared::PresetExtra::RepDictMb:
                return "SpinEdit4";
            case shared::PresetExtra::PpmdBox:
                return "CheckBox18";
            case shared::PresetExtra::GrzipBox:
                return "CheckBox19";
            }
            assert(false && "every extra has its control");
            return nullptr;
        }
    };
    // std::visit calls the operator() that matches the alternative the variant currently holds.
    return std::visit(Visitor{}, target);
}

// Builds the values in three passes, and each later write replaces an earlier one. First, every
// Check, Spin and Float control gets its designed value; then every switch gets 1 or 0 and every
// number its value from the pick; then the rep dictionary extra. PpmdBox and GrzipBox are not
// written by the pick, so they keep their designed values.
QMap<QString, double> ControlValues(int preset)
{
    QMap<QString, double> values;
    for (const ControlDef& def : WindowControls())
        if (def.kind == Kind::Check || def.kind == Kind::Spin || def.kind == Kind::Float)
            values.insert(QString::fromLatin1(def.name), def.value);
    const shared::PresetPick pick = shared::PickPreset(preset);
    // Switch(i) assumes the enum's values run 0..SwitchCount-1 without gaps; the Number loop below
    // assumes the same for Number.
    for (int i = 0; i < shared::SwitchCount; ++i)
        values[QString::fromLatin1(ControlOf(Switch(i)))] = pick.options.On(Switch(i)) ? 1 : 0;
    for (int i = 0; i < shared::NumberCount; ++i)
        values[QString::fromLatin1(ControlOf(Number(i)))] = pick.options.Value(Number(i));
    values[QString::fromLatin1(ControlOf(shared::PresetExtra::RepDictMb))] = pick.repDictMb;
    return values;
}

} // namespace app
