#pragma once
// The modes of the slow external compressors. Each mode has its own check
// box (Kanzi, ZPAQ and MCM a master box as well) and a size budget per item;
// the extension groups and the executable group ask the same question.

namespace worker {

enum class SlowMode {
    KanziTpaqx,
    KanziTpaq,
    KanziCmBwts,
    ZpaqM5,
    ZpaqM4,
    ZpaqM3,
    ZpaqM2,
    ZpaqM1,
    Paq8px,
    Lpaq8,
    Fp8,
    Razor,
    McmMax,
    McmHigh,
    McmMid,
    McmFast,
};

// The mode is ticked (with its master box) and the group still fits its
// budget, measured on the REP trial's size (PAQ8px: on the stored copy's).
bool SlowModeAllowed(SlowMode mode);

} // namespace worker
