/*
 * Holds the per-level switch table and the item-to-word tables of the start choices, and turns the
 * start's items into the archiver's option words. LevelRow indexes the table by Level, and
 * ThisLevel takes the level from Words(). Each word lookup gives an empty string for an item
 * outside its table.
 */
#include "shared/settingwords.h"

#include "shared/state.h"

#include <cassert>
#include <iterator>

namespace shared {
namespace {

using L = Level;

// clang-format off
constexpr LevelSwitches Switches[] = {
    // level       normal+ good+ solid1 solid2 solid3 solid4 mc1000 trials exe trials
    {L::Fastest,   0,      0,    0,     0,     0,     0,     0,     1,     1},
    {L::Fast,      0,      0,    0,     0,     1,     0,     0,     3,     2},
    {L::Normal,    1,      0,    1,     1,     1,     1,     0,     6,     5},
    {L::Good,      1,      1,    1,     1,     1,     1,     0,     12,    5},
    {L::Best,      1,      1,    1,     1,     1,     1,     0,     15,    6},
    {L::Ultra,     1,      1,    1,     1,     1,     1,     0,     20,    9},
    {L::Extreme,   1,      1,    1,     1,     1,     1,     1,     27,    9},
    {L::Extreme2,  1,      1,    1,     1,     1,     1,     1,     32,    9},
};

// Indexed by the window's box items: the designed lzmaDictItem 2 gives "d128mb" and ppmdMemItem 6
// gives "mem512mb".
constexpr const char* LzmaDicts[] = {"d64mb", "d96mb", "d128mb", "d192mb", "d256mb",
                                     "d384mb", "d512mb", "d768mb", "d1024mb", "d1536mb"};
constexpr const char* LzmaWordSizes[] = {"fb64", "fb96", "fb128", "fb192", "fb256", "fb273"};
constexpr const char* PpmdMems[] = {"mem64mb", "mem96mb", "mem128mb", "mem192mb",
                                    "mem256mb", "mem384mb", "mem512mb", "mem768mb",
                                    "mem1024mb", "mem1536mb", "mem2048mb"};
// clang-format on

template <size_t N>
QString WordOf(const char* const (&words)[N], int item)
{
    // Negative or past the end, such as item 10 of the ten dictionaries, gives an empty string.
    if (item < 0 || item >= int(N))
        return {};
    return QString::fromLatin1(words[item]);
}

} // namespace

std::span<const LevelSwitches> LevelSwitchTable() { return Switches; }

// The rows are in the levels' order.
static_assert(std::size(Switches) == LevelCount);

const LevelSwitches& LevelRow(Level level)
{
    // Indexed directly by the enum's value; the static_assert keeps eight rows, and the assert
    // checks in debug builds that the row's level matches.
    const LevelSwitches& row = Switches[size_t(level)];
    assert(row.level == level);
    return row;
}

const LevelSwitches& ThisLevel() { return LevelRow(Words().level); }

QStringList MemoryLimitSwitches()
{
    // Limits of 2000 and 1600 give "-lc2000mb" and "-ld1600mb".
    return {QStringLiteral("-lc%1mb").arg(Words().memLimitCompressMb),
            QStringLiteral("-ld%1mb").arg(Words().memLimitDecompressMb)};
}

QString LzmaDictWord(int item) { return WordOf(LzmaDicts, item); }
QString LzmaWordSizeWord(int item) { return WordOf(LzmaWordSizes, item); }
QString PpmdMemWord(int item) { return WordOf(PpmdMems, item); }
QString PpmdOrderWord(int item)
{
    // Item 0 gives "o32"; items 1 to 30 give one more than their index, so the designed item 15
    // gives "o16". Any other item gives an empty string.
    if (item == 0)
        return QStringLiteral("o32");
    if (item >= 1 && item <= 30)
        return QStringLiteral("o%1").arg(item + 1);
    return {};
}

} // namespace shared
