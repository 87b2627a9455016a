// The window's side of the level presets (shared/presets.h) and of the
// designed values and box rules (shared/designed.h): choosing an item sets
// the controls its row names, "Use Defaults" goes back to the designed
// values and item, and a master box's change passes to its modes.
#include "app/presetpanel.h"

#include "app/controlnames.h"
#include "app/form2.h"
#include "app/queue.h"
#include "shared/presets.h"
#include "shared/state.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

namespace app {
namespace {

// Sets one control of a preset column; check boxes run their rules when
// their state really changes.
void SetPresetControl(TForm2& form, const char* name, double value)
{
    QWidget* w = form.Control(name);
    if (auto* box = qobject_cast<QCheckBox*>(w))
        box->setChecked(value != 0);
    else if (auto* spin = qobject_cast<QSpinBox*>(w))
        spin->setValue(int(value));
    else if (auto* real = qobject_cast<QDoubleSpinBox*>(w))
        real->setValue(value);
}

} // namespace

PresetPanel::PresetPanel(TForm2& form, const QueueRun& run) : form_(form), run_(run) {}

void PresetPanel::PresetChosen()
{
    // The level word of a preset matters while a run is in progress, so the
    // preset box changes nothing then.
    auto* preset = form_.Control<QComboBox>("ComboBox5");
    if (run_.InProgress()) {
        QSignalBlocker block(preset);
        preset->setCurrentIndex(run_.PresetAtStart());
        return;
    }
    const int item = preset->currentIndex();
    const shared::Preset* row = shared::PresetAt(item);
    // Text typed into the box, no item, counts as a "(freearc)" item.
    if (item < 0 || (row && row->column == shared::NoColumn)) {
        for (shared::Switch which : shared::PresetUnticks())
            form_.Control<QCheckBox>(ControlOf(which))->setChecked(false);
        return;
    }
    if (!row)
        return;
    shared::Words().level = row->level;
    for (const shared::PresetSetting& setting : shared::PresetSettings())
        SetPresetControl(form_, ControlOf(setting.target), setting.values[row->column]);
}

void PresetPanel::UseDefaults()
{
    if (run_.InProgress())
        return;
    // The run options, the lists, the limits and the preset go back to their
    // designed values, then the designed preset's column is set as its pick
    // sets it (the SREP dictionary is already back).
    using shared::Switch;
    for (Switch which : {Switch::RunHidden, Switch::KeepInput, Switch::SingleThread, Switch::ParallelTasks})
        form_.Control<QCheckBox>(ControlOf(which))->setChecked(shared::DesignedOn(which));
    const shared::StartChoice& designed = shared::DesignedStart;
    form_.Control<QComboBox>("ComboBox1")->setCurrentIndex(designed.lzmaDictItem);
    form_.Control<QComboBox>("ComboBox3")->setCurrentIndex(designed.ppmdMemItem);
    form_.Control<QComboBox>("ComboBox2")->setCurrentIndex(designed.lzmaWordSizeItem);
    form_.Control<QComboBox>("ComboBox4")->setCurrentIndex(designed.ppmdOrderItem);
    form_.Control<QSpinBox>("SpinEdit2")->setValue(designed.memLimitCompressMb);
    form_.Control<QSpinBox>("SpinEdit3")->setValue(designed.memLimitDecompressMb);
    form_.Control<QSpinBox>("SpinEdit4")->setValue(designed.repDictMb);
    form_.Control<QComboBox>("ComboBox5")->setCurrentIndex(designed.presetItem);
    const shared::Preset* row = shared::PresetAt(designed.presetItem);
    shared::Words().level = row->level;
    for (const shared::PresetSetting& setting : shared::PresetSettings()) {
        if (setting.target != shared::PresetTarget(shared::PresetExtra::RepDictMb))
            SetPresetControl(form_, ControlOf(setting.target), setting.values[row->column]);
    }
}

void PresetPanel::RunRule(const shared::BoxRule& rule)
{
    const bool ticked = form_.Control<QCheckBox>(ControlOf(rule.master))->isChecked();
    if (rule.untickOnly && ticked)
        return;
    for (shared::Switch mode : rule.modes)
        form_.Control<QCheckBox>(ControlOf(mode))->setChecked(ticked);
}

void PresetPanel::UnpackOnlyChanged()
{
    form_.Control("ComboBox5")->setEnabled(!form_.Control<QCheckBox>("CheckBox14")->isChecked());
}

} // namespace app
