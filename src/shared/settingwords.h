#pragma once
// What "Start!" writes for the worker, as tables a front end without a window
// can use too: the switches each level turns on, and the setting words of the
// LZMA and PPMD lists (by item number, as the window's lists hold them).
// The setting words keep the level only; its switches are read from its row
// where they are used (ThisLevel()).
#include "shared/options.h"

#include <QString>
#include <QStringList>

#include <span>

namespace shared {

// The switches of one level (1 on, 0 off) and the caption denominators of
// its numbered trials and of the executable group's trials.
struct LevelSwitches {
    Level level;
    int normalOrHigher, goodOrHigher, solid1, solid2, solid3, solid4, mc1000, trialTotal, exeTrialTotal;
};
std::span<const LevelSwitches> LevelSwitchTable();

// The row of a level, and the row of the setting words' level.
const LevelSwitches& LevelRow(Level level);
const LevelSwitches& ThisLevel();

// The archiver's memory limits of the setting words, "-lc<MB>mb" and
// "-ld<MB>mb".
QStringList MemoryLimitSwitches();

// The setting word of a list item (empty outside the list's items).
QString LzmaDictWord(int item);
QString LzmaWordSizeWord(int item);
QString PpmdMemWord(int item);
QString PpmdOrderWord(int item);

} // namespace shared
