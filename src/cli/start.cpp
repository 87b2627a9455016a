#include "cli/start.h"

#include "platform/desktop.h"
#include "shared/designed.h"
#include "shared/presets.h"
#include "shared/start.h"
#include "shared/state.h"

namespace cli {

shared::PlainOptions MakeOptions(const Settings& settings)
{
    shared::PlainOptions options = shared::PickPreset(settings.preset).options;
    // More than one task ticks "Parallel processing of tasks": up to that
    // many trial runs of an item go side by side, with the same results.
    options.Set(shared::Switch::ParallelTasks, settings.tasks > 1);
    options.Set(shared::Switch::KeepInput, !settings.replace);
    options.Set(shared::Switch::UnpackOnly, settings.unpackOnly);
    return options;
}

void ApplyStartWords(const Settings& settings)
{
    shared::StartChoice choice = shared::DesignedStart;
    choice.presetItem = settings.preset;
    choice.taskCount = settings.tasks;
    choice.memLimitCompressMb = settings.memCompressMb;
    choice.memLimitDecompressMb = settings.memDecompressMb;
    choice.repDictMb = shared::PickPreset(settings.preset).repDictMb;
    shared::ApplyStart(choice);
    shared::Session().sessionStart = platform::CurrentDesktop().Now();
}

} // namespace cli
