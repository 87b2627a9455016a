/*
 * Maps levels to their words and back, and fills a default PlainOptions from the designed tables.
 */
#include "shared/options.h"

#include "shared/designed.h"

namespace shared {
namespace {

// Indexed by Level's value, so the order must match the enum: Level::Good is index 3, "good".
constexpr std::array<const char*, LevelCount> LevelWords = {"fastest", "fast",  "normal",  "good",
                                                            "best",    "ultra", "extreme", "extreme2"};

} // namespace

QString LevelWord(Level level) { return QString::fromLatin1(LevelWords.at(size_t(level))); }

std::optional<Level> LevelOfWord(const QString& word)
{
    for (size_t i = 0; i < LevelWords.size(); ++i)
        if (word == QLatin1String(LevelWords[i]))
            return Level(i);
    return std::nullopt;
}

PlainOptions::PlainOptions()
{
    // The designed rows are set directly, not through SetSwitch, so no box rule runs while the
    // defaults go in.
    for (const DesignedSwitch& row : DesignedSwitches)
        Set(row.which, row.on);
    for (const DesignedNumber& row : DesignedNumbers)
        Set(row.which, row.value);
}

} // namespace shared
