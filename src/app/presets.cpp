#include "app/presets.h"

#include "app/form2.h"
#include "shared/state.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

namespace app {
namespace {

// clang-format off
using L = shared::Level;
constexpr L PresetLevels[] = {
    L::Fastest, L::Fast, L::Normal, L::Good, L::Best, L::Ultra, L::Extreme, L::Extreme2, // (freearc)
    L::Normal,  L::Normal, L::Fast, L::Best, L::Ultra, L::Extreme2,                      // (external)
};

constexpr PresetRow Presets[] = {
    // control            8      9      10     11     12     13
    {"SpinEdit4",      {512,   512,   512,   512,   512,   512}},
    {"CheckBox12",     {1,     1,     1,     1,     1,     1}},
    {"CheckBox13",     {0,     0,     0,     1,     1,     1}},
    {"CheckBox36",     {1,     1,     1,     1,     1,     1}},
    {"CheckBox37",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit23",     {300,   300,   300,   400,   500,   750}},
    {"CheckBox10",     {1,     1,     1,     1,     1,     1}},
    {"CheckBox11",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit6",      {20,    10,    10,    30,    40,    60}},
    {"CheckBox2",      {1,     1,     1,     1,     1,     1}},
    {"SpinEdit5",      {40,    20,    40,    50,    60,    80}},
    {"CheckBox26",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit14",     {100,   50,    100,   150,   200,   250}},
    {"CheckBox22",     {1,     1,     1,     1,     1,     1}},
    {"CheckBox21",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit10",     {50,    10,    40,    75,    100,   125}},
    {"CheckBox23",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit11",     {75,    20,    60,    100,   125,   150}},
    {"CheckBox24",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit12",     {100,   30,    80,    125,   150,   175}},
    {"CheckBox25",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit13",     {125,   40,    100,   150,   175,   200}},
    {"CheckBox27",     {1,     1,     1,     1,     1,     1}},
    {"CheckBox28",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit16",     {2,     1,     1,     3,     4,     6}},
    {"CheckBox29",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit17",     {5,     3,     5,     6,     7,     10}},
    {"CheckBox30",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit18",     {50,    25,    50,    75,    100,   150}},
    {"CheckBox31",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit19",     {1000,  1000,  1000,  1000,  1000,  2000}},
    {"CheckBox32",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit20",     {10000, 10000, 10000, 10000, 10000, 10000}},
    {"CheckBox35",     {1,     1,     1,     1,     1,     1}},
    {"SpinEdit22",     {5,     2,     5,     6,     7,     10}},
    {"CheckBox33",     {1,     0,     0,     1,     1,     1}},
    {"FloatSpinEdit1", {0.2,   0.2,   0.2,   0.3,   0.4,   0.5}},
    {"CheckBox34",     {0,     0,     0,     0,     0,     0}},
    {"FloatSpinEdit2", {0.3,   0.3,   0.3,   0.4,   0.5,   0.6}},
    {"SpinEdit7",      {50,    10,    40,    60,    100,   200}},
    {"SpinEdit8",      {300,   50,    250,   350,   400,   600}},
    {"CheckBox18",     {1,     1,     1,     1,     1,     1}},
    {"CheckBox19",     {1,     1,     1,     1,     1,     1}},
};

// The "(freearc)" levels pack with FreeArc's own methods only.
constexpr const char* FreeArcOnly[] = {
    "CheckBox12", "CheckBox36", "CheckBox37", "CheckBox10", "CheckBox22",
    "CheckBox27", "CheckBox35", "CheckBox33", "CheckBox34",
};
// clang-format on

// Sets one control of a preset column; check boxes run their rules when
// their state really changes.
void SetPresetControl(TForm2* form, const char* name, double value)
{
    QWidget* w = form->Control(name);
    if (auto* box = qobject_cast<QCheckBox*>(w))
        box->setChecked(value != 0);
    else if (auto* spin = qobject_cast<QSpinBox*>(w))
        spin->setValue(int(value));
    else if (auto* real = qobject_cast<QDoubleSpinBox*>(w))
        real->setValue(value);
}

void SetChecked(TForm2* form, std::initializer_list<const char*> names, bool checked)
{
    for (const char* name : names)
        form->Control<QCheckBox>(name)->setChecked(checked);
}

} // namespace

std::optional<shared::Level> LevelOfPreset(int item)
{
    if (item < 0 || item >= int(std::size(PresetLevels)))
        return std::nullopt;
    return PresetLevels[item];
}

QString LevelWordOfPreset(int item)
{
    const auto level = LevelOfPreset(item);
    return level ? shared::LevelWord(*level) : QString();
}

std::span<const PresetRow> PresetTable() { return Presets; }
std::span<const char* const> FreeArcOnlyUnticks() { return FreeArcOnly; }

} // namespace app

void TForm2::ComboBox5Change()
{
    // The level word of a preset matters while a run is in progress, so the
    // preset box changes nothing then.
    auto* preset = Control<QComboBox>("ComboBox5");
    if (RunInProgress()) {
        QSignalBlocker block(preset);
        preset->setCurrentIndex(presetAtStart_);
        return;
    }
    const int item = preset->currentIndex();
    if (item >= 9 && item <= 13)
        shared::Words().level = *app::LevelOfPreset(item);
    if (item <= 7) {
        for (const char* name : app::FreeArcOnlyUnticks())
            Control<QCheckBox>(name)->setChecked(false);
        return;
    }
    if (item > 13)
        return;
    const int column = item - 8;
    for (const app::PresetRow& row : app::PresetTable()) {
        app::SetPresetControl(this, row.control, row.values[column]);
        if (item == 8 && std::string_view(row.control) == "SpinEdit4")
            shared::Words().level = shared::Level::Normal;
    }
}

void TForm2::Button2Click()
{
    if (RunInProgress())
        return;
    app::SetChecked(this, {"CheckBox1", "CheckBox3"}, true);
    app::SetChecked(this, {"CheckBox6", "CheckBox7"}, false);
    Control<QComboBox>("ComboBox1")->setCurrentIndex(2);
    Control<QComboBox>("ComboBox3")->setCurrentIndex(6);
    Control<QComboBox>("ComboBox2")->setCurrentIndex(2);
    Control<QComboBox>("ComboBox4")->setCurrentIndex(15);
    Control<QSpinBox>("SpinEdit2")->setValue(2000);
    Control<QSpinBox>("SpinEdit3")->setValue(1600);
    Control<QSpinBox>("SpinEdit4")->setValue(512);
    Control<QComboBox>("ComboBox5")->setCurrentIndex(8);
    shared::Words().level = shared::Level::Normal;
    for (const app::PresetRow& row : app::PresetTable()) {
        if (std::string_view(row.control) != "SpinEdit4")
            app::SetPresetControl(this, row.control, row.values[0]);
    }
}

void TForm2::CheckBox10Change()
{
    app::SetChecked(this, {"CheckBox2", "CheckBox11", "CheckBox26"},
                    Control<QCheckBox>("CheckBox10")->isChecked());
}

void TForm2::CheckBox12Change()
{
    if (!Control<QCheckBox>("CheckBox12")->isChecked())
        Control<QCheckBox>("CheckBox13")->setChecked(false);
}

void TForm2::CheckBox14Change()
{
    Control("ComboBox5")->setEnabled(!Control<QCheckBox>("CheckBox14")->isChecked());
}

void TForm2::CheckBox22Change()
{
    app::SetChecked(this, {"CheckBox21", "CheckBox23", "CheckBox24", "CheckBox25"},
                    Control<QCheckBox>("CheckBox22")->isChecked());
}

void TForm2::CheckBox27Change()
{
    app::SetChecked(this, {"CheckBox28", "CheckBox29", "CheckBox30", "CheckBox31", "CheckBox32"},
                    Control<QCheckBox>("CheckBox27")->isChecked());
}
