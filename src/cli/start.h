#pragma once
// What "Start!" hands the worker, made from the command's settings instead of
// the window's controls: the options the road reads at each use, and the
// setting words and level switches of the run.
#include "cli/settings.h"
#include "shared/options.h"

namespace cli {

// Every switch and number as the window holds it after start-up and a pick
// of the settings' preset, then the command's own flags.
shared::PlainOptions MakeOptions(const Settings& settings);

// The setting words, level switches and session start, as "Start!" sets them
// for the window's controls holding the settings.
void ApplyStartWords(const Settings& settings);

} // namespace cli
