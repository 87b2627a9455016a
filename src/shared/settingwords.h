#pragma once
// What "Start!" writes for the worker, as tables a front end without a window
// can use too: the switches each level turns on, and the setting words of the
// LZMA and PPMD lists (by item number, as the window's lists hold them).
#include "shared/options.h"

#include <QString>

#include <span>

namespace shared {

// The switches of one level, in the order "Start!" sets them.
struct LevelSwitches {
    Level level;
    int normalOrHigher, goodOrHigher, solid1, solid2, solid3, solid4, mc1000, trialTotal, exeTrialTotal;
};
std::span<const LevelSwitches> LevelSwitchTable();

// LevelNormalOrHigher .. ExeTrialTotal := the switches of level.
void ApplyLevelSwitches(Level level);

// The setting word of a list item (empty outside the list's items).
QString LzmaDictWord(int item);
QString LzmaWordSizeWord(int item);
QString PpmdMemWord(int item);
QString PpmdOrderWord(int item);

} // namespace shared
