#include "shared/start.h"

#include "shared/presets.h"
#include "shared/settingwords.h"
#include "shared/state.h"

namespace shared {
namespace {

// A word from a list keeps its value when the list has no valid item.
void SetWord(QString& word, const QString& value)
{
    if (!value.isEmpty())
        word = value;
}

} // namespace

void ApplyStart(const StartChoice& choice)
{
    SettingWords& words = Words();
    if (const auto level = LevelOfPreset(choice.presetItem))
        words.level = *level;
    SetWord(words.lzmaDict, LzmaDictWord(choice.lzmaDictItem));
    SetWord(words.lzmaWordSize, LzmaWordSizeWord(choice.lzmaWordSizeItem));
    SetWord(words.ppmdMem, PpmdMemWord(choice.ppmdMemItem));
    SetWord(words.ppmdOrder, PpmdOrderWord(choice.ppmdOrderItem));
    words.taskCount = choice.taskCount;
    words.memLimitCompressMb = choice.memLimitCompressMb;
    words.memLimitDecompressMb = choice.memLimitDecompressMb;
    words.repDictMb = QString::number(choice.repDictMb);
}

} // namespace shared
