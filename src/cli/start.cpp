#include "cli/start.h"

#include "app/controlnames.h"
#include "app/layout.h"
#include "platform/desktop.h"
#include "shared/presets.h"
#include "shared/settingwords.h"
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

// A word from a list keeps its value when the list has no valid item.
void SetWord(QString& word, const QString& value)
{
    if (!value.isEmpty())
        word = value;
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
    using namespace shared;
    const QMap<QString, double> values = ControlValues(settings.preset);
    if (const auto level = shared::LevelOfPreset(settings.preset))
        Words().level = *level;
    SetWord(Words().lzmaDict, shared::LzmaDictWord(DesignedItem("ComboBox1")));
    SetWord(Words().lzmaWordSize, shared::LzmaWordSizeWord(DesignedItem("ComboBox2")));
    SetWord(Words().ppmdMem, shared::PpmdMemWord(DesignedItem("ComboBox3")));
    SetWord(Words().ppmdOrder, shared::PpmdOrderWord(DesignedItem("ComboBox4")));
    Words().taskCount = settings.tasks;
    Words().memLimitCompressMb = settings.memCompressMb;
    Words().memLimitDecompressMb = settings.memDecompressMb;
    Words().repDictMb = QString::number(int(values.value(QStringLiteral("SpinEdit4"))));
    Session().sessionStart = platform::CurrentDesktop().Now();
}

} // namespace cli
