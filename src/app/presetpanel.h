#pragma once
// The options side of the main window: the level list, "Use Defaults" and
// the rules between the boxes, over the presets, the designed values and the
// box rules by meaning (shared/presets.h, shared/designed.h).
#include "shared/designed.h"

class TForm2;

namespace app {

class QueueRun;

class PresetPanel {
public:
    // The queue's run keeps the level list as it was when the run started.
    PresetPanel(TForm2& form, const QueueRun& run);

    // The user picked an item of the level list, or typed a text that names
    // none: the controls the item's row names are set.
    void PresetChosen();
    // "Use Defaults": the designed values and the designed item.
    void UseDefaults();
    // A master box's change passes to its modes.
    void RunRule(const shared::BoxRule& rule);
    // The level list is off while archives are only unpacked.
    void UnpackOnlyChanged();

private:
    TForm2& form_;
    const QueueRun& run_;
};

} // namespace app
