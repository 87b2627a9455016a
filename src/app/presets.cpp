// The window's side of the level presets (shared/presets.h) and of the
// designed values and box rules (shared/designed.h): choosing an item sets
// the controls its row names, "Use Defaults" goes back to the designed
// values and item, and a master box's change passes to its modes.
#include "shared/presets.h"

#include "app/controlnames.h"
#include "app/form2.h"
#include "shared/designed.h"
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
    // The run options, the lists, the limits and the preset go back to their
    // designed values, then the designed preset's column is set as its pick
    // sets it (the SREP dictionary is already back).
    using shared::Switch;
    for (Switch which : {Switch::RunHidden, Switch::KeepInput, Switch::SingleThread, Switch::ParallelTasks})
        Control<QCheckBox>(app::ControlOf(which))->setChecked(shared::DesignedOn(which));
    const shared::StartChoice& designed = shared::DesignedStart;
    Control<QComboBox>("ComboBox1")->setCurrentIndex(designed.lzmaDictItem);
    Control<QComboBox>("ComboBox3")->setCurrentIndex(designed.ppmdMemItem);
    Control<QComboBox>("ComboBox2")->setCurrentIndex(designed.lzmaWordSizeItem);
    Control<QComboBox>("ComboBox4")->setCurrentIndex(designed.ppmdOrderItem);
    Control<QSpinBox>("SpinEdit2")->setValue(designed.memLimitCompressMb);
    Control<QSpinBox>("SpinEdit3")->setValue(designed.memLimitDecompressMb);
    Control<QSpinBox>("SpinEdit4")->setValue(designed.repDictMb);
    Control<QComboBox>("ComboBox5")->setCurrentIndex(designed.presetItem);
    const shared::Preset* row = shared::PresetAt(designed.presetItem);
    shared::Words().level = row->level;
    for (const shared::PresetSetting& setting : shared::PresetSettings()) {
        if (setting.target != shared::PresetTarget(shared::PresetExtra::RepDictMb))
            app::SetPresetControl(this, app::ControlOf(setting.target), setting.values[row->column]);
    }
}

void TForm2::BoxRuleChange(const shared::BoxRule& rule)
{
    const bool ticked = Control<QCheckBox>(app::ControlOf(rule.master))->isChecked();
    if (rule.untickOnly && ticked)
        return;
    for (shared::Switch mode : rule.modes)
        Control<QCheckBox>(app::ControlOf(mode))->setChecked(ticked);
}

void TForm2::CheckBox14Change()
{
    Control("ComboBox5")->setEnabled(!Control<QCheckBox>("CheckBox14")->isChecked());
}
