// The window's side of the level presets (shared/presets.h): choosing an
// item sets the controls its row names, and "Use Defaults" goes back to the
// designed item.
#include "shared/presets.h"

#include "app/controlnames.h"
#include "app/form2.h"
#include "shared/state.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

namespace app {
namespace {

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
    const shared::Preset* row = shared::PresetAt(item);
    // Text typed into the box, no item, counts as a "(freearc)" item.
    if (item < 0 || (row && row->column == shared::NoColumn)) {
        for (shared::Switch which : shared::PresetUnticks())
            Control<QCheckBox>(app::ControlOf(which))->setChecked(false);
        return;
    }
    if (!row)
        return;
    shared::Words().level = row->level;
    for (const shared::PresetSetting& setting : shared::PresetSettings())
        app::SetPresetControl(this, app::ControlOf(setting.target), setting.values[row->column]);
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
    const int column = shared::PresetAt(8)->column;
    for (const shared::PresetSetting& setting : shared::PresetSettings()) {
        if (setting.target != shared::PresetTarget(shared::PresetExtra::RepDictMb))
            app::SetPresetControl(this, app::ControlOf(setting.target), setting.values[column]);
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
