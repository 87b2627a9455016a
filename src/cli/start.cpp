#include "cli/start.h"

#include "app/controlnames.h"
#include "app/layout.h"
#include "platform/desktop.h"
#include "shared/start.h"
#include "shared/state.h"

#include <cstring>

namespace cli {
namespace {

int DesignedItem(const char* combo)
{
    for (const app::ControlDef& def : app::WindowControls())
        if (!std::strcmp(def.name, combo))
            return int(def.value);
    return -1;
}

} // namespace

shared::PlainOptions MakeOptions(const Settings& settings)
{
    const QMap<QString, double> values = ControlValues(settings.preset);
    shared::PlainOptions options;
    for (int i = 0; i < shared::SwitchCount; ++i) {
        const auto which = shared::Switch(i);
        options.Set(which, values.value(QString::fromLatin1(app::ControlOf(which))) != 0);
    }
    for (int i = 0; i < shared::NumberCount; ++i) {
        const auto which = shared::Number(i);
        options.Set(which, values.value(QString::fromLatin1(app::ControlOf(which))));
    }
    // More than one task ticks "Parallel processing of tasks": up to that
    // many trial runs of an item go side by side, with the same results.
    options.Set(shared::Switch::ParallelTasks, settings.tasks > 1);
    options.Set(shared::Switch::KeepInput, !settings.replace);
    options.Set(shared::Switch::UnpackOnly, settings.unpackOnly);
    return options;
}

void ApplyStartWords(const Settings& settings)
{
    const QMap<QString, double> values = ControlValues(settings.preset);
    shared::ApplyStart({
        .presetItem = settings.preset,
        .lzmaDictItem = DesignedItem("ComboBox1"),
        .lzmaWordSizeItem = DesignedItem("ComboBox2"),
        .ppmdMemItem = DesignedItem("ComboBox3"),
        .ppmdOrderItem = DesignedItem("ComboBox4"),
        .taskCount = settings.tasks,
        .memLimitCompressMb = settings.memCompressMb,
        .memLimitDecompressMb = settings.memDecompressMb,
        .repDictMb = int(values.value(QStringLiteral("SpinEdit4"))),
    });
    shared::Session().sessionStart = platform::CurrentDesktop().Now();
}

} // namespace cli
