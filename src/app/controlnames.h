#pragma once
// The designer names behind the worker's options: which check box holds each
// switch and which spin box each number. Plain data, usable without widgets
// (zembrick-cli reads the window's designed values by these names).
#include "shared/options.h"
#include "shared/presets.h"

namespace app {

// The designer name of a switch's check box and of a number's spin box.
const char* ControlOf(shared::Switch which);
const char* ControlOf(shared::Number which);
// The control a preset sets.
const char* ControlOf(const shared::PresetTarget& target);

} // namespace app
