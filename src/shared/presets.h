#pragma once
// The level presets: one row per item of the window's level list, in the
// list's order, read by the window, by zembrick-cli and by the tests. A
// "(freearc)" item packs with the archiver's own methods only: it unticks the
// outside ones (PresetUnticks()) and leaves every limit as it is. An
// "(external)" item sets each outside method and its limit to its column of
// PresetSettings(). Both give the level word "Start!" writes.
#include "shared/options.h"

#include <optional>
#include <span>
#include <variant>

namespace shared {

// What a preset sets that the worker does not read by meaning: the SREP
// dictionary "Start!" writes (megabytes), and the two boxes that are always
// ticked (PPMD and GRZip).
enum class PresetExtra { RepDictMb, PpmdBox, GrzipBox };

// One thing a preset sets.
using PresetTarget = std::variant<Switch, Number, PresetExtra>;

// The "(external)" items, their columns in PresetSettings().
inline constexpr int ExternalPresetCount = 6;
// The column of a "(freearc)" item.
inline constexpr int NoColumn = -1;

struct Preset {
    const char* item; // the list's text (the same in both languages)
    Level level;
    int column; // NoColumn for a "(freearc)" item
};

// One setting of the "(external)" items: its value for each of them (check
// boxes 1/0, limits in megabytes).
struct PresetSetting {
    PresetTarget target;
    double values[ExternalPresetCount];
};

// The items, in the list's order.
std::span<const Preset> Presets();
// The item at a list index; nothing outside the list.
const Preset* PresetAt(int item);
// Its level; nothing outside the list.
std::optional<Level> LevelOfPreset(int item);
// Its level word; empty outside the list.
QString LevelWordOfPreset(int item);
// The "(freearc)" item of a level word (each level has one); -1 for a word
// no such item has.
int FreeArcPresetOf(const QString& word);

// In the order the window sets them: a master switch before its modes, so
// the window's rules for a master's change run before the modes get theirs.
std::span<const PresetSetting> PresetSettings();
// The switches a "(freearc)" item unticks, in order.
std::span<const Switch> PresetUnticks();

// What the worker reads after the window's start-up and a pick of a list item
// (nothing for an item outside the list), the boxes' rules run as the window
// runs them, and the SREP dictionary "Start!" then writes.
struct PresetPick {
    PlainOptions options;
    int repDictMb = 0;
};
PresetPick PickPreset(int item);

} // namespace shared
