#pragma once
// The designer names behind the worker's options: which check box holds each
// switch and which spin box each number. Plain data, usable without widgets.
#include "shared/options.h"
#include "shared/presets.h"

#include <QMap>
#include <QString>

namespace app {

// The designer name of a switch's check box and of a number's spin box.
const char* ControlOf(shared::Switch which);
const char* ControlOf(shared::Number which);
// The control a preset sets.
const char* ControlOf(const shared::PresetTarget& target);

// Every check box, spin edit and float spin edit of the window by designer
// name, with the value it holds after start-up and a pick of a preset item
// (check boxes 1/0): the designed controls, then what the worker reads after
// the pick (shared::PickPreset) on the controls behind it.
QMap<QString, double> ControlValues(int preset);

} // namespace app
