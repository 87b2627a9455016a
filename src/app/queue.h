#pragma once
// The run's level switches and how "Start!" makes its worker.
#include "shared/options.h"

#include <QString>

#include <functional>
#include <span>

class MyThread;

namespace app {

// The level switches of one level word, in the order "Start!" sets them.
struct LevelSwitches {
    shared::Level level;
    int normalOrHigher, goodOrHigher, solid1, solid2, solid3, solid4, mc1000, trialTotal, exeTrialTotal;
};
std::span<const LevelSwitches> LevelSwitchTable();

// The setting word of a list item (empty outside the list's items).
QString LzmaDictWord(int item);
QString LzmaWordSizeWord(int item);
QString PpmdMemWord(int item);
QString PpmdOrderWord(int item);

// "Start!" creates its worker through this; tests put a recording one here.
using WorkerFactory = std::function<MyThread*()>;
void SetWorkerFactory(WorkerFactory factory); // empty restores MyThread

} // namespace app
