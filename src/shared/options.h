#pragma once
// What the worker and the trial routines read from the user's choices, by
// meaning. Each value is read at its use, so a change the user makes during a
// run counts from its next use. The window implements it over its controls
// (app/windowseams.h); PlainOptions holds plain values for a front end
// without a window and for tests.
#include <QString>

#include <array>
#include <optional>

namespace shared {

// The compression level, from the fastest to the strongest.
enum class Level { Fastest, Fast, Normal, Good, Best, Ultra, Extreme, Extreme2 };
inline constexpr int LevelCount = 8;
// "fastest" .. "extreme2", the words of the level table and the preset box.
QString LevelWord(Level level);
// The level of a word; nothing for a word that names none.
std::optional<Level> LevelOfWord(const QString& word);

// Yes/no choices.
enum class Switch {
    RunHidden,       // runs start without a console window
    KeepInput,       // the new archive goes beside the input ("_optimized")
    ManyLzmaThreads, // LZMA2 may use more than two threads: no thread switch
    SingleThread,    // every program runs on one thread
    UnpackOnly,      // archives are unpacked beside themselves, nothing packed
    Lzma,            // the LZMA trials and probes
    Precomp,         // Precomp before packing the work folder
    PrecompIntense,  // Precomp's intense mode
    Srep,            // SREP on large work folders
    Kanzi,           // master switch of the Kanzi modes
    KanziTpaqx,
    KanziTpaq,
    KanziCmBwts,
    Zpaq, // master switch of the ZPAQ modes
    ZpaqM5,
    ZpaqM4,
    ZpaqM3,
    ZpaqM2,
    ZpaqM1,
    Mcm, // master switch of the MCM modes
    McmMax,
    McmHigh,
    McmMid,
    McmFast,
    Paq8px,
    Lpaq8,
    Fp8,
    Razor,
    ParallelTasks, // trial runs of an item go side by side, up to the task count
};
inline constexpr int SwitchCount = int(Switch::ParallelTasks) + 1;

// Numbers. A "...LimitMb" is the most one item's groups may give that method
// in total, in megabytes (Paq8px and Fp8 take fractions).
enum class Number {
    PpmdLimitMb,
    GrzipLimitMb,
    GrzipThreads,
    ZpaqThreads,
    KanziTpaqxLimitMb,
    KanziTpaqLimitMb,
    KanziCmBwtsLimitMb,
    ZpaqM5LimitMb,
    ZpaqM4LimitMb,
    ZpaqM3LimitMb,
    ZpaqM2LimitMb,
    ZpaqM1LimitMb,
    McmMaxLimitMb,
    McmHighLimitMb,
    McmMidLimitMb,
    McmFastLimitMb,
    Paq8pxLimitMb,
    Lpaq8LimitMb,
    Fp8LimitMb,
    RazorLimitMb,
};
inline constexpr int NumberCount = int(Number::RazorLimitMb) + 1;

class Options {
public:
    virtual ~Options() = default;
    virtual bool On(Switch which) const = 0;
    virtual double Value(Number which) const = 0;
    // A whole number (the spin boxes hold whole numbers but the two decimal
    // limits); a fraction is cut towards zero.
    int Count(Number which) const { return int(Value(which)); }
};

// Plain values; a default one holds what the window shows at start-up.
struct PlainOptions final : Options {
    PlainOptions();
    bool On(Switch which) const override { return switches[size_t(which)]; }
    double Value(Number which) const override { return numbers[size_t(which)]; }
    void Set(Switch which, bool on) { switches[size_t(which)] = on; }
    void Set(Number which, double value) { numbers[size_t(which)] = value; }

    std::array<bool, SwitchCount> switches{};
    std::array<double, NumberCount> numbers{};
};

} // namespace shared
