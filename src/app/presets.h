#pragma once
// The level presets: the level word of each preset item and the controls the
// "(external)" presets set.
#include "shared/options.h"

#include <QString>

#include <optional>
#include <span>

namespace app {

// The level of a ComboBox5 item; nothing outside 0 .. 13.
std::optional<shared::Level> LevelOfPreset(int item);
// Its word; empty outside 0 .. 13.
QString LevelWordOfPreset(int item);

// One control of the "(external)" presets: its value for items 8 .. 13
// (check boxes 1/0, limits in megabytes).
struct PresetRow {
    const char* control;
    double values[6];
};
std::span<const PresetRow> PresetTable();

// The enable boxes that items 0 .. 7 untick, in order.
std::span<const char* const> FreeArcOnlyUnticks();

} // namespace app
