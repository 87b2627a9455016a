#pragma once
// What "Start!" writes for the worker, made from a choice of options: the
// window makes the choice from its controls, zembrick-cli from its command
// line and the window's designed values, and both hand it to ApplyStart.
#include <QString>

namespace shared {

// The choices "Start!" reads, as the window's controls hold them; the
// window's designed ones are shared::DesignedStart (shared/designed.h).
struct StartChoice {
    int presetItem = -1;   // an item of the level list; outside it the level stays
    int lzmaDictItem = -1; // the list items; outside its list a word stays
    int lzmaWordSizeItem = -1;
    int ppmdMemItem = -1;
    int ppmdOrderItem = -1;
    int taskCount = 0;
    int memLimitCompressMb = 0;   // megabytes
    int memLimitDecompressMb = 0; // megabytes
    int repDictMb = 0;            // the SREP dictionary, megabytes
};

// The setting words of a choice: the level of its preset item, the words of
// its list items, its task count, memory limits and SREP dictionary.
void ApplyStart(const StartChoice& choice);

} // namespace shared
