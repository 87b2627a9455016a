#include "shared/options.h"

namespace shared {
namespace {

constexpr std::array<const char*, LevelCount> LevelWords = {
    "fastest", "fast", "normal", "good", "best", "ultra", "extreme", "extreme2"};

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
    // The window's designed values: every method on but FP8 and the intense
    // Precomp mode; the runs hidden, the input kept, all threads used, one
    // run at a time.
    switches.fill(true);
    for (Switch off : {Switch::ManyLzmaThreads, Switch::SingleThread, Switch::UnpackOnly, Switch::PrecompIntense,
                       Switch::Fp8, Switch::ParallelTasks})
        Set(off, false);
    struct Designed {
        Number number;
        double value;
    };
    constexpr Designed designed[] = {
        {Number::PpmdLimitMb, 50},      {Number::GrzipLimitMb, 300},      {Number::GrzipThreads, 4},
        {Number::ZpaqThreads, 4},       {Number::KanziTpaqxLimitMb, 20},  {Number::KanziTpaqLimitMb, 40},
        {Number::KanziCmBwtsLimitMb, 100}, {Number::ZpaqM5LimitMb, 2},    {Number::ZpaqM4LimitMb, 5},
        {Number::ZpaqM3LimitMb, 50},    {Number::ZpaqM2LimitMb, 1000},    {Number::ZpaqM1LimitMb, 10000},
        {Number::McmMaxLimitMb, 50},    {Number::McmHighLimitMb, 75},     {Number::McmMidLimitMb, 100},
        {Number::McmFastLimitMb, 125},  {Number::Paq8pxLimitMb, 0.2},     {Number::Lpaq8LimitMb, 5},
        {Number::Fp8LimitMb, 0.3},      {Number::RazorLimitMb, 300},
    };
    for (const Designed& d : designed)
        Set(d.number, d.value);
}

} // namespace shared
