#pragma once
// The window's designed values by meaning: what it shows at start-up, what
// "Use Defaults" puts back, what PlainOptions starts with and what
// zembrick-cli takes when a flag is not given. And the rules between the
// boxes: a master switch's change passes to its modes, as the window runs
// them and as the command line reckons them.
#include "shared/options.h"
#include "shared/start.h"

#include <initializer_list>
#include <limits>
#include <span>

namespace shared {

// The designed state of each switch and value of each number, one row each in
// the enums' order: every method on but FP8 and the intense Precomp mode; the
// runs hidden, the input kept, all threads used, one run at a time. Limits in
// megabytes, threads a count.
struct DesignedSwitch {
    Switch which;
    bool on;
};
struct DesignedNumber {
    Number which;
    double value;
};
// clang-format off
inline constexpr DesignedSwitch DesignedSwitches[] = {
    {Switch::RunHidden,       true},
    {Switch::KeepInput,       true},
    {Switch::ManyLzmaThreads, false},
    {Switch::SingleThread,    false},
    {Switch::UnpackOnly,      false},
    {Switch::Lzma,            true},
    {Switch::Precomp,         true},
    {Switch::PrecompIntense,  false},
    {Switch::Srep,            true},
    {Switch::Kanzi,           true},
    {Switch::KanziTpaqx,      true},
    {Switch::KanziTpaq,       true},
    {Switch::KanziCmBwts,     true},
    {Switch::Zpaq,            true},
    {Switch::ZpaqM5,          true},
    {Switch::ZpaqM4,          true},
    {Switch::ZpaqM3,          true},
    {Switch::ZpaqM2,          true},
    {Switch::ZpaqM1,          true},
    {Switch::Mcm,             true},
    {Switch::McmMax,          true},
    {Switch::McmHigh,         true},
    {Switch::McmMid,          true},
    {Switch::McmFast,         true},
    {Switch::Paq8px,          true},
    {Switch::Lpaq8,           true},
    {Switch::Fp8,             false},
    {Switch::Razor,           true},
    {Switch::ParallelTasks,   false},
};
inline constexpr DesignedNumber DesignedNumbers[] = {
    {Number::PpmdLimitMb,        50},
    {Number::GrzipLimitMb,       300},
    {Number::GrzipThreads,       4},
    {Number::ZpaqThreads,        4},
    {Number::KanziTpaqxLimitMb,  20},
    {Number::KanziTpaqLimitMb,   40},
    {Number::KanziCmBwtsLimitMb, 100},
    {Number::ZpaqM5LimitMb,      2},
    {Number::ZpaqM4LimitMb,      5},
    {Number::ZpaqM3LimitMb,      50},
    {Number::ZpaqM2LimitMb,      1000},
    {Number::ZpaqM1LimitMb,      10000},
    {Number::McmMaxLimitMb,      50},
    {Number::McmHighLimitMb,     75},
    {Number::McmMidLimitMb,      100},
    {Number::McmFastLimitMb,     125},
    {Number::Paq8pxLimitMb,      0.2},
    {Number::Lpaq8LimitMb,       5},
    {Number::Fp8LimitMb,         0.3},
    {Number::RazorLimitMb,       300},
};
// clang-format on

template <class Row, size_t N>
constexpr bool InEnumOrder(const Row (&rows)[N], int count)
{
    if (int(N) != count)
        return false;
    for (size_t i = 0; i < N; ++i)
        if (int(rows[i].which) != int(i))
            return false;
    return true;
}
static_assert(InEnumOrder(DesignedSwitches, SwitchCount));
static_assert(InEnumOrder(DesignedNumbers, NumberCount));

constexpr bool DesignedOn(Switch which) { return DesignedSwitches[size_t(which)].on; }
constexpr double DesignedValue(Number which) { return DesignedNumbers[size_t(which)].value; }

// What "Start!" reads as the window starts: the "(external) Good balance"
// item, a 128 MB LZMA dictionary and word size 128, 512 MB of PPMD memory of
// order 16, one task, 2000 MB to pack and 1600 MB to unpack, a 512 MB SREP
// dictionary.
inline constexpr StartChoice DesignedStart = {
    .presetItem = 8,
    .lzmaDictItem = 2,
    .lzmaWordSizeItem = 2,
    .ppmdMemItem = 6,
    .ppmdOrderItem = 15,
    .taskCount = 1,
    .memLimitCompressMb = 2000,
    .memLimitDecompressMb = 1600,
    .repDictMb = 512,
};

// The range a number of the start may take, and its step in the window.
struct StartRange {
    int min, max, step;
};
inline constexpr StartRange TaskCountRange = {1, 6, 1};
inline constexpr StartRange MemLimitRange = {100, 100000, 100}; // both limits, megabytes
inline constexpr StartRange RepDictRange = {128, 2048, 128};    // megabytes
// The numbers the window holds in a range; every other number takes any value.
struct NumberRange {
    Number which;
    int min, max;
};
inline constexpr NumberRange NumberRanges[] = {
    {Number::GrzipThreads, 1, 16},
    {Number::ZpaqThreads, 1, 128},
};

// A master switch's change passes to its modes: each takes the master's new
// state (with untickOnly, only an unticked master passes it on).
struct BoxRule {
    Switch master;
    bool untickOnly;
    std::initializer_list<Switch> modes;
};
std::span<const BoxRule> BoxRules();

// Sets a switch as the window's box would be set: when its state really
// changes, its rule runs.
void SetSwitch(PlainOptions& options, Switch which, bool on);

} // namespace shared
